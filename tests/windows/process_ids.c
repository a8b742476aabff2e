/* Prints the process ids of the running programs named exactly NAME (ignoring case, as
 * Windows does), one a line: a test tells its own launchers apart by the id each gets.
 * usage: process_ids.exe NAME */
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>

int main(int argc, char **argv) {
    HANDLE snapshot;
    PROCESSENTRY32 entry;
    if (argc != 2) return 2;
    snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 1;
    entry.dwSize = sizeof entry;
    if (Process32First(snapshot, &entry)) {
        do {
            if (lstrcmpiA(entry.szExeFile, argv[1]) == 0) printf("%lu\n", entry.th32ProcessID);
        } while (Process32Next(snapshot, &entry));
    }
    CloseHandle(snapshot);
    return 0;
}
