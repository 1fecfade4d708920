// Driving the extraction engine directly, without start-up or the main
// dialog: the state record as start-up leaves it for a run, archives in a
// private temporary folder, and calls made under an armed abort point.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/abort_point.h"
#include "platform/host/host_control.h"

namespace kestra_test {

// A private folder under the system's temporary folder, removed with
// everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& hostPath() const { return path_; }
    std::string host(const std::string& name) const { return path_ + "/" + name; }
    // The same place as the system sees it (drive Z: is "/").
    std::string windows(const std::string& name) const;

private:
    std::string path_;
};

// Resets the host desktop and the state record, then prepares the record
// for the engine as start-up does (prepareTables, prepareExtraction);
// modulePath is set to `modulePath`.
void prepareEngine(const std::string& modulePath = "Z:\\pkg\\setup.exe");

// Opens a host file as archiveFile, positioned at its start.
void openArchive(const std::string& hostPath);

// Calls fn(context) with an abort point armed in a frame of its own, as
// start-up does: 0 when fn returned, else the unwind code. fn must not keep
// objects with destructors alive across engine calls that may unwind.
int callGuarded(void (*fn)(void*), void* context);

template <class F>
int guarded(F&& f) {
    using Fn = std::remove_reference_t<F>;
    return callGuarded([](void* c) { (*static_cast<Fn*>(c))(); }, (void*)&f);
}

// Runs fn inside a small modal dialog (a push button, id 1, and a static
// control in the meter's place, id 201), from its WM_INITDIALOG, the way a
// run sits inside the main dialog's Unzip command.
// With asMainWindow the dialog becomes sfx.mainWindow while fn runs.
void runInDialog(const std::function<void(HWND dialog)>& fn, bool asMainWindow = true);
// Messages that reached the dialog procedures of runInDialog since the
// outermost of them began, WM_INITDIALOG excepted.
const std::vector<UINT>& dialogMessages();

}  // namespace kestra_test
