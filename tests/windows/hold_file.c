/* Holds a file open the way a virus scanner or a preview pane does (shared for reading
 * and writing, not for deletion or renaming), says so on standard output, and lets it
 * go after the given number of milliseconds.
 * usage: hold_file.exe FILE MILLISECONDS */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    HANDLE file;
    if (argc != 3) return 2;
    file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        printf("cannot open %s: %lu\n", argv[1], GetLastError());
        return 1;
    }
    printf("held\n");
    fflush(stdout);
    Sleep((DWORD)atoi(argv[2]));
    CloseHandle(file);
    printf("released\n");
    return 0;
}
