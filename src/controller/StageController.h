// The one client of the stage controller: formats and sends commands, reads and
// parses replies, and keeps what the controller last reported.
#pragma once

#include "controller/Protocol.h"
#include "serial/Rs232cPort.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

class StageController {
public:
    // Results of the operations: failed for any that was not done, whatever the
    // reason (LastEnding tells which), and settingsRefused from Open alone.
    // QueryAxisStatus returns busy, so its 1 is busy or failed alike.
    enum Result : int {
        done = 0,
        failed = 1,
        settingsRefused = 3,
    };

    // portName: what Open opens, "COM1" unless a face is given another port (a
    // device path, a URL or another COMn), which the comm layer resolves.
    explicit StageController(std::string portName = protocol::portName);

    // done when open and configured (or a port is attached already); failed
    // when the port did not open; settingsRefused when the line settings were refused.
    int Open();
    void Close();
    // Why this controller's last Open gave result (1 or 3), for the operator:
    // "PATH: REASON" when the comm layer can tell; "" when it cannot.
    std::string OpenFailureCause(int result) const;

    // Whether a port is attached whose line is open and has not hung up. Without
    // one, queries and motions fail at once and write nothing.
    bool LineOpen() const;
    // Whether the line hung up (the device went away) and is not open again yet.
    bool LineLost() const;
    // LineLost, after one look at the port for a hang-up that came while
    // nothing was asked (a serial server that closed an idle session): waits
    // for nothing and takes no byte.
    bool LineLostMeanwhile();
    // On a lost line, one quiet attempt to open it again: the port is closed and
    // opened anew by the same name with the same settings. The result of Open,
    // or done when no line was lost; after a failure the line still counts as lost.
    int Reopen();
    // Whether the last Open failed (the device missing at the start, say), until
    // an open succeeds or Close.
    bool OpenFailed() const { return openFailed; }
    // One quiet attempt at a line that should be open and is not: a lost one, as
    // Reopen does, or one whose Open failed. The result of that Open, or done
    // when there was nothing to open.
    int RetryOpen();

    void SendCommand();
    int ReceiveReply(char* buffer, int count);
    // A terminal program's one-line check: text, CR and LF written once, one
    // reply wait as a query's, then every byte that came, at most maxLineEcho.
    // done when bytes came, else failed: silent, lineLost or notOpened.
    // The command buffer and the fields are left as they were.
    static constexpr std::size_t maxLineEcho = 2000;
    int SendLine(const std::string& text, std::string& received);

    // done once the axis was seen idle, and when a status query ran out of its
    // attempts on a present line while busy was 0 (the outcome is then silent);
    // failed when the wait gave up otherwise, the line was lost, keepAsking
    // stopped it, or the call was refused.
    int MoveToOrigin(int axis);
    int MoveAbsolute(int axis, float value);
    int MoveRelativePlus(int axis, float value);
    int MoveRelativeMinus(int axis, float value);

    // The same four motions in two halves, for a caller that goes on while the
    // axis moves: StartMotion writes the motion command once (the same bytes)
    // and returns; WaitForStop then asks the axis's status as the motions above
    // do after their command, with the same bounds.
    enum class Motion { Origin, Absolute, RelativePlus, RelativeMinus };
    // done once the command was written; failed when refused or on no line.
    int StartMotion(int axis, Motion motion, float value = 0.0f);
    // As the motions above end their wait; failed also for an unknown axis.
    int WaitForStop(int axis);
    // The same wait again after keepAsking ended it between two status queries
    // (a caller that lets others use the controller meanwhile): its count of
    // status queries, its bound and what it saw go on as if it had not paused.
    int ResumeWait(int axis);

    // busy after a valid reply; failed when it gave up or the axis is unknown.
    int QueryAxisStatus(int axis);
    int QueryPositions();
    int QuerySensors();
    // Whether the last query (also the status queries of a motion wait) ended
    // with a whole reply; the result of QueryAxisStatus cannot tell.
    bool LastQueryAnswered() const { return lastQueryAnswered; }
    // Whether the last query that gave up (also the last status query of a motion
    // wait) had taken bytes that were no valid reply: a reply of the right length
    // holding what no controller writes there, or bytes no controller sends (NUL
    // bytes too), read or thrown away before a send. A line at another speed or
    // framing than 9600 8N1 looks like this; a silent controller or a slow link
    // does not. False after a valid reply.
    bool LastRepliesGarbled() const { return lastRepliesGarbled; }

    // How the last Open, Reopen, query or motion ended on the line, set where it
    // ended: the int results above say only done or not.
    enum class Outcome {
        answered,   // done: opened, or the reply (a motion: the settled status) came
        silent,     // the attempts ran out without a valid reply, or a motion's wait limit
        lineLost,   // the device went away (hung up), now or before the call
        stopped,    // keepAsking said no
        notOpened,  // Open failed, or no port was ever opened
        refused,    // a check refused the call before anything was written
    };
    Outcome LastOutcome() const { return lastOutcome; }

    // How the last call ended, for whoever made it: the outcome, and for a query
    // or a motion's wait what its replies said. Set where the call ends; the
    // faces (pirvctl, Python, Tango) each map it through one table of their own
    // and read nothing else to tell an ending's kind. A stop is keepAsking's:
    // the face that stopped a call knows why (a timeout, a signal, a close).
    enum class Ending {
        done,            // opened; the reply came; a motion's axis settled where sent
        atLimit,         // a motion's wait: the axis settled on the limit letter
        stillMoving,     // a motion's wait: its bound of status queries came, the axis busy
        stoppedMoving,   // a motion's wait stopped after a status said the axis was busy
        silent,          // the attempts ran out without a valid reply (SendLine: nothing came)
        garbled,         // as silent, but bytes came that were no reply
        stoppedGarbled,  // as stopped, but bytes came that were no reply
        stopped,         // keepAsking said no
        lineLost,        // the device went away, now or before the call
        notOpened,       // Open failed, or no port was ever opened
        refused,         // a check refused the call before anything was written
    };
    Ending LastEnding() const { return lastEnding; }
    // Whether the last status reply's deciding letter was the limit letter: the
    // axis stopped at a limit rather than where it was sent.
    bool LastMoveAtLimit() const { return atLimit; }
    // The operator's words for a failed open: "Can not open COM1 port." and, when
    // the cause is known, separator and the cause ("PATH: REASON"). The dialog's
    // box puts the cause on a line of its own, a command line in brackets.
    static std::string OpenFailureMessage(const std::string& cause, const char* separator = " (",
                                          const char* closing = ")");

    // The port Open opens; a face sets it before the first Open.
    std::string portName;
    char command[20];
    char reply[56];
    std::unique_ptr<Rs232cPort> port;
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

    // How each attempt of a query takes its reply. fixed is the dialog's: the
    // reply wait of protocol::replyWaitMs, then the drain, whatever came. prompt
    // (pirvctl, Python, Tango) reads as soon as the reply's whole length is in
    // and gives up at the same bound: 100 ms after the send, on a network port
    // as much later as the link's round trip; an attempt that gets no whole
    // reply ends with the drain as fixed does, so a silent query takes as long
    // in both. After a reply the controller gets protocol::quietUs before the
    // next command, and a motion's wait is bounded by its time,
    // protocol::motionWaitMs, not by its count of status queries.
    enum class Exchange { fixed, prompt };
    Exchange exchange = Exchange::fixed;
    // Whether a motion's wait that began at startedMs (the comm layer's clock)
    // is over after its queries-th status query, as WaitForStop ends it.
    bool MotionWaitOver(std::uint64_t startedMs, int queries) const;
    // One axis's four sensor inputs as the last sensor reply gave them, in the
    // order of the controller's flag fields.
    struct AxisSensors {
        bool limitCw = false;
        bool limitCcw = false;
        bool bOrigin = false;
        bool origin = false;
    };
    // Axis 1 or 2; all off for a number that is no axis.
    AxisSensors SensorsOf(int axis) const;

    // The live view's tick, the dialog's and the Tango server's: Q:1, a pause
    // of pollPauseMs, then I:, once every pollPeriodMs. seen is told after each
    // of the two queries with its result; its false, or a lost line, ends the
    // tick there, before the pause.
    static constexpr unsigned pollPeriodMs = 1000;
    static constexpr unsigned pollPauseMs = 100;
    enum class Polled { positions, sensors };
    void Poll(const std::function<bool(Polled polled, int result)>& seen);
    // The tick's pause between two queries: with the fixed exchange only, as the
    // prompt one owes the controller its quiet already.
    void PauseBetweenQueries() const;

    // Asked before each attempt of a query with the attempt's number, 0 for its
    // first; false gives the query up at once, as its attempt limit would. A
    // caller bounds a whole command with it. Unset, queries run to that limit.
    std::function<bool(int attempt)> keepAsking;

private:
    bool lastQueryAnswered = false;
    bool lastRepliesGarbled = false;
    Outcome lastOutcome = Outcome::notOpened;
    Ending lastEnding = Ending::notOpened;
    bool atLimit = false;
    // Records how an operation ended and hands back its int result.
    int EndWith(Outcome outcome, int result);
    // A query that gave up: as EndWith, the ending garbled when its replies were.
    int QueryFailed(Outcome outcome);
    // A motion's wait so far, per axis, so that waits of both axes resumed in
    // turns keep their own: when it began, status queries answered, and
    // whether one said busy.
    struct Wait {
        std::uint64_t startedMs = 0;
        int counter = 0;
        bool sawBusy = false;
    };
    Wait waits[std::size(protocol::axes)];
    int RunWait(const protocol::Axis& axis);
    // Why a call on no open line fails: lost when it hung up, else never opened.
    Outcome NoLineOutcome() const;
    bool reopenPending = false;  // a reopen of a lost line has failed
    bool openFailed = false;

    enum class Query { Positions, Status, Sensors };
    // Whether the length bytes of text are a reply that a controller writes to the
    // query: printable ASCII, CR and LF only; each number read starts in its
    // field after blanks and is followed by blanks, a comma, CR or LF only, up to
    // the next field, the status letters or the end; a status reply has 'D', 'K'
    // or 'L' at 9 to 11, and its number may run up to the one that decides;
    // each sensor flag is '0' or '1'.
    static bool ReplyValid(Query query, const char* text, std::size_t length);
    // Throws away what waits in the input, without waiting: nothing that came
    // before a send answers it.
    void DiscardInput();
    // One attempt's wait for a reply of length bytes into reply, as exchange says.
    void TakeReply(std::size_t length);
    // Throws away what comes until the line has been quiet for the drain's wait.
    void Drain();
    // The prompt exchange's, on the comm layer's performance counter in
    // microseconds: when the last whole reply was taken, whose quiet the next
    // command waits out.
    std::uint64_t replyTakenUs = 0;
    bool quietOwed = false;
    std::uint64_t replyBoundUs = 0;  // when the prompt attempt under way gives up
    // A prompt attempt that got no reply it can use ends as a fixed one does.
    void GiveUpAttempt();
    // Before a command: the quiet still owed after the last reply.
    void WaitQuiet();
    bool noiseTaken = false;  // bytes no controller sends passed since last cleared
    // axis: the row whose status is asked, for Query::Status only.
    int RunQuery(Query query, const protocol::Axis* axis = nullptr);
    float& PositionOf(const protocol::Axis& axis);
    int MoveAndWait(int axis, Motion motion, float value);
};
