#pragma once
// The C library's (glibc's) texts for the Linux error numbers the engine can
// meet on a file system or a process, written out because the Windows
// executable has no Linux C library to ask. test_linux_calls checks every
// entry against strerror in the Linux build. Any other number reads as glibc
// reads it: "Unknown error N".

namespace tarvex::kernel {

struct ErrorText {
    int number;
    const char* text;
};

inline constexpr ErrorText ERROR_TEXTS[] = {
    {1, "Operation not permitted"},
    {2, "No such file or directory"},
    {3, "No such process"},
    {4, "Interrupted system call"},
    {5, "Input/output error"},
    {6, "No such device or address"},
    {9, "Bad file descriptor"},
    {11, "Resource temporarily unavailable"},
    {12, "Cannot allocate memory"},
    {13, "Permission denied"},
    {16, "Device or resource busy"},
    {17, "File exists"},
    {18, "Invalid cross-device link"},
    {19, "No such device"},
    {20, "Not a directory"},
    {21, "Is a directory"},
    {22, "Invalid argument"},
    {23, "Too many open files in system"},
    {24, "Too many open files"},
    {26, "Text file busy"},
    {27, "File too large"},
    {28, "No space left on device"},
    {30, "Read-only file system"},
    {31, "Too many links"},
    {36, "File name too long"},
    {37, "No locks available"},
    {38, "Function not implemented"},
    {39, "Directory not empty"},
    {40, "Too many levels of symbolic links"},
    {61, "No data available"},
    {75, "Value too large for defined data type"},
    {95, "Operation not supported"},
    {107, "Transport endpoint is not connected"},
    {110, "Connection timed out"},
    {112, "Host is down"},
    {116, "Stale file handle"},
    {117, "Structure needs cleaning"},
    {121, "Remote I/O error"},
    {122, "Disk quota exceeded"},
    {123, "No medium found"},
};

}  // namespace tarvex::kernel
