/*
 * Maps a spanned set's disks onto host folders behind one drive letter, and hooks message boxes so
 * each volume prompt swaps in the disk it names and records that number.
 */
#include "tools/disk_set.h"

#include <cstdio>
#include <cstdlib>

namespace kestra_test {

std::string diskLabel(unsigned disk) {
    char label[32];
    std::snprintf(label, sizeof label, "PKBACK# %03u", disk);
    return label;
}

unsigned promptedDisk(const std::string& text) {
    for (const char* lead : {"Please insert disk ", "Insert disk number "}) {
        size_t at = text.find(lead);
        // strtoul stops at the first non-digit, so "Please insert disk 3 of 5" gives 3; a lead
        // followed by no digits gives 0, which counts as no prompt.
        if (at != std::string::npos) return (unsigned)std::strtoul(text.c_str() + at + std::string(lead).size(), nullptr, 10);
    }
    return 0;
}

DiskSet::DiskSet(char letter, std::vector<std::string> hostFolders) : letter_(letter), folders_(std::move(hostFolders)) {
    insert(1);
}

void DiskSet::insert(unsigned disk) {
    // Any number out of range, 0 included, leaves the drive empty.
    if (disk >= 1 && disk <= folders_.size())
        host::insertDisk(letter_, folders_[disk - 1], diskLabel(disk));
    else
        host::ejectDisk(letter_);
}

void DiskSet::answerPrompts(int otherAnswer) {
    host::setMessageBoxHandler([this, otherAnswer](const host::MessageBoxRecord& box) {
        unsigned disk = promptedDisk(box.text);
        if (!disk) return otherAnswer;
        asked_.push_back(disk);
        insert(disk);
        return (box.type & MB_TYPEMASK) == MB_OKCANCEL ? IDOK : IDRETRY;
    });
}

}  // namespace kestra_test
