/* A small Win32 console program that the Wine tests run beside the stub:

     kestra-wine-helper drive LETTER UNIXFOLDER
         defines drive LETTER: as a removable drive on UNIXFOLDER through
         Wine's mount manager, as Wine's configuration tool does; for a
         program that is running this is a disk change, and the volume
         label is read anew (from UNIXFOLDER/.windows-label);
     kestra-wine-helper undefine LETTER
         removes the drive again;

   Exit code 0 when it was done, 1 otherwise. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The mount manager's request, laid out as Wine's ddk/mountmgr.h gives it. */
struct unix_drive_request {
    ULONG size;
    ULONG type;
    ULONG fs_type;
    DWORD serial;
    ULONGLONG unix_dev;
    WCHAR letter;
    USHORT mount_point_offset;
    USHORT device_offset;
    USHORT label_offset;
};

/* CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS) */
#define DEFINE_UNIX_DRIVE 0x006DC080u

static int define_drive(char letter, const char *folder, ULONG type) {
    size_t folder_size = folder ? strlen(folder) + 1 : 0;
    size_t size = sizeof(struct unix_drive_request) + folder_size;
    struct unix_drive_request *request = (struct unix_drive_request *)calloc(1, size);
    HANDLE manager;
    DWORD returned = 0;
    BOOL done;
    if (!request) return 1;
    request->size = (ULONG)size;
    request->type = type;
    request->letter = (WCHAR)(letter | 0x20);
    if (folder) {
        request->mount_point_offset = (USHORT)sizeof(struct unix_drive_request);
        memcpy((char *)request + request->mount_point_offset, folder, folder_size);
    }
    manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          NULL, OPEN_EXISTING, 0, NULL);
    if (manager == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "cannot open the mount manager (%lu)\n", GetLastError());
        free(request);
        return 1;
    }
    done = DeviceIoControl(manager, DEFINE_UNIX_DRIVE, request, (DWORD)size, NULL, 0, &returned, NULL);
    if (!done) fprintf(stderr, "the mount manager refused (%lu)\n", GetLastError());
    CloseHandle(manager);
    free(request);
    return done ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "drive") == 0) return define_drive(argv[2][0], argv[3], DRIVE_REMOVABLE);
    if (argc == 3 && strcmp(argv[1], "undefine") == 0) return define_drive(argv[2][0], NULL, DRIVE_NO_ROOT_DIR);
    fprintf(stderr, "usage: kestra-wine-helper drive LETTER UNIXFOLDER | undefine LETTER\n");
    return 2;
}
