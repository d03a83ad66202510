// The one client of the stage controller: formats and sends commands, reads and
// parses replies, and keeps what the controller last reported.
#pragma once

#include <cstdint>

class Rs232cPort;

class StageController {
public:
    StageController();

    // 0 when open and configured (or a port is attached already); 1 when the
    // port did not open; 3 when the line settings were refused.
    int Open();
    void Close();

    void SendCommand();
    int ReceiveReply(char* buffer, int count);

    // 0 once the axis was seen idle; 1 when the wait gave up or the call was refused.
    int MoveToOrigin(int axis);
    int MoveAbsolute(int axis, float value);
    int MoveRelativePlus(int axis, float value);
    int MoveRelativeMinus(int axis, float value);

    // busy after a valid reply; 1 when it gave up or the axis is unknown.
    int QueryAxisStatus(int axis);
    int QueryPositions();
    int QuerySensors();

    char command[20];
    char reply[56];
    Rs232cPort* port;
    float positionA;
    float positionB;
    std::int32_t busy;
    std::int32_t limitCwA;
    std::int32_t limitCcwA;
    std::int32_t bOriginA;
    std::int32_t originA;
    std::int32_t limitCwB;
    std::int32_t limitCcwB;
    std::int32_t bOriginB;
    std::int32_t originB;

private:
    enum class Query { Positions, StatusA, StatusB, Sensors };
    int RunQuery(Query query);
    int MoveAndWait(int axis, const char* prefix, float number, bool isOrigin);
};

// The program's one controller, constructed after the application object.
extern StageController stageController;
