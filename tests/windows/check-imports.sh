#!/usr/bin/env bash
# Checks that Windows executables import only Windows' own DLLs, so that they run without any
# of MinGW's runtime DLLs (libgcc, libstdc++, winpthread) or a library's DLL beside them:
#     check-imports.sh EXECUTABLE...
set -euo pipefail

# The system DLLs that the framework and the program use, and nothing else.
windows_dlls=(advapi32.dll comdlg32.dll dxgi.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll ole32.dll
              oleaut32.dll shell32.dll shlwapi.dll user32.dll version.dll wininet.dll winmm.dll ws2_32.dll
              wsock32.dll)

status=0
for executable in "$@"; do
    imports="$(x86_64-w64-mingw32-objdump -p "$executable" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')"
    if [ -z "$imports" ]; then
        echo "$executable: no imports found" >&2
        status=1
    fi
    for dll in $imports; do
        if [[ " ${windows_dlls[*]} " != *" $dll "* ]]; then
            echo "$executable: imports $dll, which is not one of Windows' own DLLs" >&2
            status=1
        fi
    done
done
exit $status
