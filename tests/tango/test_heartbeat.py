"""Change events without a database server, with -nodb and with -file=, keep
coming after the clients' heartbeat checks: a subscription outlives 30 s."""
import os
import time

import tango

from conftest import Events, Server, Sim, stop_all, wait_for

ON, MOVING = tango.DevState.ON, tango.DevState.MOVING


def test_a_subscription_outlives_30_s_with_nodb_and_with_a_file_database(workdir):
    sims, servers, subscriptions = [], [], []
    try:
        for form in ("nodb", "file"):
            directory = os.path.join(workdir, form)
            os.mkdir(directory)
            sims.append(Sim(directory))
        path = os.path.join(workdir, "pirv.db")
        with open(path, "w") as out:
            out.write('PirvStage/file/DEVICE/PirvStage: "lab/pirv/a"\nlab/pirv/a->Port: "%s"\n' % sims[1].link)
        servers.append(Server(workdir, ["lab/pirv/a"], env={"PIRVSAMPLE_COM1": sims[0].link}, instance="nodb"))
        servers.append(Server(workdir, ["lab/pirv/a"], extra=["-file=" + path], instance="file",
                              unset=["PIRVSAMPLE_COM1"]))
        proxies = [server.proxy("lab/pirv/a") for server in servers]
        for proxy in proxies:
            wait_for(lambda: proxy.state() == ON, 10, "ON")
        states = [Events(proxy, "State") for proxy in proxies]
        positions = [Events(proxy, "Position") for proxy in proxies]
        subscriptions = states + positions
        # Three of the clients' 10 s heartbeat checks, each of which used to end
        # the subscriptions with API_EventTimeout.
        time.sleep(31)
        for proxy in proxies:
            proxy.Position = 250
        for seen, moved in zip(states, positions):
            wait_for(lambda: seen.values()[-1:] == [ON] and MOVING in seen.values(), 10, "MOVING then ON by events")
            wait_for(lambda: moved.values()[-1:] == [250.0], 10, "the final position by an event")
            # No error event, the timeout's among them, at any time.
            assert None not in seen.values() + moved.values()
            assert seen.changes() == [ON, MOVING, ON]
    finally:
        stop_all(*[events.close for events in subscriptions], *[server.stop_cleanly for server in servers],
                 *[sim.stop for sim in sims])
