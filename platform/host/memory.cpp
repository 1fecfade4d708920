// LocalAlloc and GlobalAlloc over the C heap, every block tracked so that
// reset() can free what the system keeps (it does not free on fatal paths).
#include <cstdlib>
#include <cstring>

#include "platform/host/desktop.h"

namespace host::detail {

namespace {

// Memory asked for without zero-fill gets this pattern, so code that relies
// on zeroes it did not ask for shows up.
const int kFillByte = 0xCD;

// Gives a fixed block's pointer, or for a moveable block a handle from a counter. A size
// registered with failAllocation fails once, and zero bytes still get a one-byte block, recorded
// with size 0.
void* allocate(UINT flags, SIZE_T bytes, bool moveable) {
    Desktop& d = desk();
    // The largest size is counted before the fault check, so a request that fails still counts.
    if (bytes > d.largestAllocation) d.largestAllocation = bytes;
    auto fault = d.allocationFaults.find(bytes);
    if (fault != d.allocationFaults.end()) {
        // Erasing by iterator removes a single entry, so each registration fails exactly one
        // allocation of that exact size.
        d.allocationFaults.erase(fault);
        return nullptr;
    }
    void* pointer = std::malloc(bytes ? bytes : 1);
    if (!pointer) return nullptr;
    std::memset(pointer, (flags & LMEM_ZEROINIT) ? 0 : kFillByte, bytes ? bytes : 1);
    Block block{pointer, bytes, moveable, 0};
    d.blocks[pointer] = block;
    if (!moveable) return pointer;
    // Handles are counter values stepping by 8, not addresses; only the handles map turns them
    // back into the block's pointer.
    void* handle = (void*)d.nextHandle;
    d.nextHandle += 8;
    d.handles[handle] = pointer;
    return handle;
}

// The block behind a handle or a fixed block's pointer.
Block* blockOf(void* memory, void** handleOut) {
    // The argument is tried as a handle first and then as a pointer. A moveable block's raw
    // pointer is refused, so only its handle reaches it; a fixed block has no handle, and
    // handleOut gets null.
    Desktop& d = desk();
    auto handle = d.handles.find(memory);
    void* pointer = handle != d.handles.end() ? handle->second : memory;
    auto block = d.blocks.find(pointer);
    if (block == d.blocks.end()) return nullptr;
    if (block->second.moveable && handle == d.handles.end()) return nullptr;  // pointer is not a handle
    if (handleOut) *handleOut = handle != d.handles.end() ? handle->first : nullptr;
    return &block->second;
}

bool release(void* memory) {
    Desktop& d = desk();
    void* handle = nullptr;
    Block* block = blockOf(memory, &handle);
    if (!block) return false;
    // The hook sees the block's pointer and size while the memory is still valid.
    if (d.freeHook) d.freeHook(block->pointer, block->size);
    std::free(block->pointer);
    d.blocks.erase(block->pointer);
    if (handle) d.handles.erase(handle);
    return true;
}

}  // namespace

void resetMemory() {
    // Blocks are freed here without calling the free hook; nextHandle and registered faults are
    // kept.
    for (auto& [pointer, block] : desk().blocks) std::free(pointer);
    desk().blocks.clear();
    desk().handles.clear();
    desk().largestAllocation = 0;
}

}  // namespace host::detail

using namespace host::detail;

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return allocate(flags, bytes, false); }

HLOCAL LocalFree(HLOCAL memory) {
    if (!memory) return nullptr;
    // An unknown handle or pointer, including a second free of the same block, is traced and
    // handed back unchanged.
    if (!release(memory)) {
        HOST_TRACE("LocalFree invalid");
        return memory;
    }
    return nullptr;
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) { return allocate(flags, bytes, (flags & GMEM_MOVEABLE) != 0); }

LPVOID GlobalLock(HGLOBAL memory) {
    Block* block = blockOf(memory, nullptr);
    if (!block) return nullptr;
    if (block->moveable) block->locks++;
    return block->pointer;
}

BOOL GlobalUnlock(HGLOBAL memory) {
    Block* block = blockOf(memory, nullptr);
    if (!block) return FALSE;
    if (!block->moveable) return TRUE;
    // The count never goes below zero, and TRUE means the block is still locked. For example, lock
    // twice, then unlock gives TRUE, unlock gives FALSE, and unlock again gives FALSE.
    if (block->locks > 0) block->locks--;
    return block->locks > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
    if (!memory) return nullptr;
    if (!release(memory)) {
        HOST_TRACE("GlobalFree invalid");
        return memory;
    }
    return nullptr;
}

HGLOBAL GlobalHandle(LPCVOID pointer) {
    Desktop& d = desk();
    auto block = d.blocks.find(const_cast<void*>(pointer));
    if (block == d.blocks.end()) return nullptr;
    // A fixed block's pointer is its own handle; a moveable one needs a linear search of the
    // handles for the one that maps to it.
    if (!block->second.moveable) return block->first;
    for (auto& [handle, target] : d.handles) {
        if (target == pointer) return handle;
    }
    return nullptr;
}

namespace host {

void failAllocation(SIZE_T bytes) { desk().allocationFaults.insert(bytes); }

size_t liveAllocations() { return desk().blocks.size(); }

void setFreeHook(std::function<void(const void* bytes, size_t size)> hook) { desk().freeHook = std::move(hook); }

size_t largestAllocation() { return desk().largestAllocation; }

}  // namespace host
