/* Stands in for the retail system's database engine under Wine: it opens a table file for reading
 * and writing while letting others read and write it, as that engine opens the tables it uses.
 *
 *   hold_table hold FILE RELEASE   keeps FILE open so until the file RELEASE exists; prints "held"
 *                                  once it is open (exit 1 when it cannot be opened)
 *   hold_table try-write FILE      opens FILE so once and closes it: exit 0 when opened, 3 when
 *                                  another handle's share mode refuses it, 1 on any other failure
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static HANDLE OpenAsTheEngine(const char* path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "hold") == 0) {
    HANDLE handle = OpenAsTheEngine(argv[2]);
    if (handle == INVALID_HANDLE_VALUE) {
      printf("cannot open %s (error %lu)\n", argv[2], GetLastError());
      return 1;
    }
    printf("held\n");
    fflush(stdout);
    while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES) Sleep(100);
    CloseHandle(handle);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "try-write") == 0) {
    HANDLE handle = OpenAsTheEngine(argv[2]);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      printf("opened\n");
      return 0;
    }
    const DWORD err = GetLastError();
    printf("refused (error %lu)\n", err);
    return err == ERROR_SHARING_VIOLATION ? 3 : 1;
  }
  fprintf(stderr, "usage: hold_table hold FILE RELEASE | hold_table try-write FILE\n");
  return 2;
}
