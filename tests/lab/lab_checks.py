import json, sys, time, tango
lab = json.load(open(sys.argv[1]))
devs = [d for c in lab["controllers"] for d in c["devices"]]
t0 = time.monotonic()
while time.monotonic() - t0 < 90:
    try:
        s = [tango.DeviceProxy(d).state() for d in devs]
        print(s); 
        if all(x == tango.DevState.ON for x in s): break
    except Exception as e:
        print("E", str(e)[:200])
    time.sleep(2)
print(time.monotonic()-t0)
