// The version check of the load entry. Every Tcl 8 and Tcl 9 interpreter
// begins with the same four fields, kept so that an extension can reach the
// interpreter's own table of Tcl functions (its stubs table) before it
// knows which Tcl it runs in; the table begins with a number that tells the
// two interfaces apart. Tcl's stubs library tells them apart the same way.

#include "interpVersion.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

// Indices in the stubs table, the same in Tcl 8 and Tcl 9.
constexpr size_t NEW_STRING_OBJ = 56;
constexpr size_t SET_OBJ_ERROR_CODE = 234;
constexpr size_t SET_OBJ_RESULT = 235;
constexpr size_t GET_VERSION = 279;

struct StubsHead {
    int magic;
    const void *hooks;
    void (*functions[GET_VERSION + 1])();
};

struct InterpHead {
    char *legacyResult;
    void (*legacyFreeProc)();
    int errorLine;
    const StubsHead *stubTable;
};

constexpr int magicOf(uint32_t bits)
{
    return static_cast<int>(bits);
}

// The magic numbers of the two interfaces (Tcl 9's counts the pointer size
// in, so on 32-bit systems the two are the same and cannot be told apart).
constexpr int TCL8_MAGIC = magicOf(0xFCA3BACFu);
constexpr int TCL9_MAGIC = magicOf(0xFCA3BACBu + static_cast<uint32_t>(sizeof(void *)));

// Calls into the interpreter's own Tcl through its stubs table. Only the
// length parameter of Tcl_NewStringObj differs: int in Tcl 8, Tcl_Size
// (ptrdiff_t) in Tcl 9.
template <typename Function> Function stub(const StubsHead *table, size_t index)
{
    return reinterpret_cast<Function>(table->functions[index]);
}

void refuse(Tcl_Interp *interp, const StubsHead *table)
{
    using GetVersion = void (*)(int *, int *, int *, int *);
    using SetObj = void (*)(Tcl_Interp *, Tcl_Obj *);
    int major = 0;
    int minor = 0;
    int patchLevel = 0;
    int type = 0;
    stub<GetVersion>(table, GET_VERSION)(&major, &minor, &patchLevel, &type);
    char message[200];
    std::snprintf(message, sizeof message,
                  "this snapPhoto library is built for Tcl %s and cannot be loaded into "
                  "Tcl %d.%d.%d: load a snapPhoto built for Tcl %d.%d",
                  TCL_VERSION, major, minor, patchLevel, major, minor);
    Tcl_Obj *result = nullptr;
    Tcl_Obj *errorCode = nullptr;
    if (table->magic == TCL8_MAGIC) {
        using NewStringObj = Tcl_Obj *(*)(const char *, int);
        result = stub<NewStringObj>(table, NEW_STRING_OBJ)(message, -1);
        errorCode = stub<NewStringObj>(table, NEW_STRING_OBJ)("SNAPPHOTO VERSION", -1);
    } else {
        using NewStringObj = Tcl_Obj *(*)(const char *, ptrdiff_t);
        result = stub<NewStringObj>(table, NEW_STRING_OBJ)(message, -1);
        errorCode = stub<NewStringObj>(table, NEW_STRING_OBJ)("SNAPPHOTO VERSION", -1);
    }
    stub<SetObj>(table, SET_OBJ_RESULT)(interp, result);
    stub<SetObj>(table, SET_OBJ_ERROR_CODE)(interp, errorCode);
}

}  // namespace

// The Tcl version the library is built for, where a program can read it in
// the library's file before loading it (the Python module does, to refuse a
// library of another version than tkinter's).
extern "C" __attribute__((used)) const char snapphotoBuildTag[] =
    "SNAPPHOTO-TCL-VERSION " TCL_VERSION;

bool interpMatchesBuild(Tcl_Interp *interp)
{
    auto *head = reinterpret_cast<InterpHead *>(interp);
    const StubsHead *table = head->stubTable;
    if (table != nullptr && table->magic == TCL_STUB_MAGIC) {
        return true;
    }
    if (table != nullptr && (table->magic == TCL8_MAGIC || table->magic == TCL9_MAGIC)) {
        refuse(interp, table);
        return false;
    }
    // An interface this library does not know: the one place every Tcl
    // reads a failing load's message from without a call, a static string
    // in the legacy result, which is where Tcl's stubs library puts its own.
    head->legacyResult =
        const_cast<char *>("this snapPhoto library does not know this interpreter's Tcl");
    head->legacyFreeProc = nullptr;
    return false;
}
