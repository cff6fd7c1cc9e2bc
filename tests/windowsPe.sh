#!/bin/sh
# The checks of snapPhoto.dll as a PE file:
# - it exports its load entry and nothing else;
# - it imports the DLLs that the Tcl and Tk import libraries it was linked
#   with name, and otherwise only DLLs of Windows itself: no MinGW runtime
#   (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll), which Tcl's
#   load could not find beside an interpreter;
# - no aligned move of a 32- or 64-byte vector register is left in its
#   code: Windows x64 aligns the stack to 16 bytes only, and GCC may spill
#   such registers to it with aligned moves (GCC bug 54412).
#
#     windowsPe.sh OBJDUMP DLL TCL_IMPORT_LIBRARY TK_IMPORT_LIBRARY
set -eu
objdump=$1 dll=$2 tclImport=$3 tkImport=$4
dlltool=$(echo "$objdump" | sed 's/objdump$/dlltool/')
status=0

exported=$("$objdump" -p "$dll" |
    awk '/^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
         table && /^\t\[/ { print $NF; next }
         table { table = 0 }' | sort)
echo "exports: $exported"
if [ "$exported" != "Snapphoto_Init" ]; then
    echo "expected only Snapphoto_Init to be exported" >&2
    status=1
fi

tclDll=$("$dlltool" -I "$tclImport")
tkDll=$("$dlltool" -I "$tkImport")
imported=$("$objdump" -p "$dll" | awk '/DLL Name:/ { print $3 }')
echo "imports:" $imported
for wanted in "$tclDll" "$tkDll"; do
    if ! printf '%s\n' "$imported" | grep -qixF "$wanted"; then
        echo "expected an import of $wanted" >&2
        status=1
    fi
done
for name in $imported; do
    lower=$(printf '%s' "$name" | tr 'A-Z' 'a-z')
    case $lower in
        "$(printf '%s' "$tclDll" | tr 'A-Z' 'a-z')" | "$(printf '%s' "$tkDll" | tr 'A-Z' 'a-z')") ;;
        kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll | user32.dll | gdi32.dll | \
        advapi32.dll | ntdll.dll) ;;
        *) echo "imports $name, which is neither Tcl, Tk nor part of Windows" >&2; status=1 ;;
    esac
done

aligned=$("$objdump" -d --no-show-raw-insn "$dll" |
    grep -E '\svmov(aps|apd|dqa|dqa32|dqa64)\s.*%[yz]mm' || true)
if [ -n "$aligned" ]; then
    echo "aligned moves of ymm/zmm registers, which fault on a 16-byte aligned stack:" >&2
    printf '%s\n' "$aligned" | head -20 >&2
    status=1
fi
exit "$status"
