// The simulator's device: a pseudo-terminal whose slave the link path points
// at. The simulator keeps a slave descriptor of its own, so a client closing
// the device never hangs up the master and the next client finds it working.
#pragma once

#include <string>

class PtyLink {
public:
    explicit PtyLink(std::string linkPath) : linkPath_(std::move(linkPath)) {}
    ~PtyLink() { closePty(); }
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    // Fails when the path exists and is not a symbolic link: it is never replaced.
    static bool linkPathUsable(const std::string& path, std::string& error);
    // Fails when the path links to a pseudo-terminal that is still in use, as a
    // running simulator's is: taking it over would cut that one's clients off.
    static bool linkNotInUse(const std::string& path, std::string& error);

    // A new pseudo-terminal, raw, and the link pointed at its slave in one rename.
    bool create(std::string& error);
    // Closes both ends: a client still holding the slave sees a hang-up.
    void closePty();
    // Removes the link, but only while it still points at our slave.
    void removeLink();
    // Drops the bytes waiting for a client that has gone.
    void dropUnreadInput();
    // Puts back what a client may have left behind: its exclusive mode and its
    // line settings.
    void resetAfterClient();

    // The line settings a client put in force, as "9600 8N1"; empty when unknown.
    std::string lineSettings() const;

    int master() const { return master_; }
    const std::string& slaveName() const { return slaveName_; }
    const std::string& linkPath() const { return linkPath_; }

private:
    std::string linkPath_;
    std::string slaveName_;
    int master_ = -1;
    int slave_ = -1;
};
