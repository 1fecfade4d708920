// A removable drive and the disks of a spanned set for host runs: disk n is
// a host folder labelled "PKBACK# 00n", and a user who, whenever the stub
// asks for a disk, puts that disk in the drive and presses OK or Retry.
#pragma once

#include <string>
#include <vector>

#include "platform/host/host_control.h"

namespace kestra_test {

// "PKBACK# 001" for 1.
std::string diskLabel(unsigned disk);

// The disk number a volume prompt asks for (TEXT_INSERT_DISK or
// TEXT_DISK_MISSING), or 0 when the text is no volume prompt.
unsigned promptedDisk(const std::string& text);

class DiskSet {
public:
    // Disks 1..folders.size(), in drive `letter`; disk 1 goes in at once.
    DiskSet(char letter, std::vector<std::string> hostFolders);

    void insert(unsigned disk);
    // Answers every volume prompt by inserting the disk it names and
    // pressing OK (TEXT_INSERT_DISK) or Retry (TEXT_DISK_MISSING); every
    // other box gets `otherAnswer` (0: the queue, then the first button).
    void answerPrompts(int otherAnswer = 0);
    // The disks asked for by the prompts answered so far, in order.
    const std::vector<unsigned>& asked() const { return asked_; }

private:
    char letter_;
    std::vector<std::string> folders_;
    std::vector<unsigned> asked_;
};

}  // namespace kestra_test
