// Stands in for the host application VORLEN.EXE in the tests: writes its own
// command line (UTF-8) into the file named by THUMBRIX_STANDIN_LOG and exits.
#include <windows.h>

int wmain() {
  wchar_t log[MAX_PATH * 4];
  const DWORD length = GetEnvironmentVariableW(L"THUMBRIX_STANDIN_LOG", log, MAX_PATH * 4);
  if (length == 0 || length >= MAX_PATH * 4) return 2;
  const wchar_t* line = GetCommandLineW();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return 3;
  char* text = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, DWORD(bytes)));
  if (!text) return 4;
  WideCharToMultiByte(CP_UTF8, 0, line, -1, text, bytes, nullptr, nullptr);
  // Written under a temporary name and renamed, so that a reader never sees half a line.
  wchar_t partial[MAX_PATH * 4 + 8];
  lstrcpyW(partial, log);
  lstrcatW(partial, L".part");
  HANDLE file = CreateFileW(partial, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 5;
  DWORD written = 0;
  WriteFile(file, text, DWORD(bytes - 1), &written, nullptr);
  CloseHandle(file);
  HeapFree(GetProcessHeap(), 0, text);
  return MoveFileExW(partial, log, MOVEFILE_REPLACE_EXISTING) ? 0 : 6;
}
