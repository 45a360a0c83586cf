// The framework's trace hook.
#include "Utils.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The sink installed by DrvSetTraceSink. When it is null, DrvTrace writes to stderr, and only
// while the QV70_DRIVER_TRACE environment variable is set. DrvTrace reads it once per call into a
// local.
PDRV_TRACE_SINK g_sink = nullptr;

// FileName.Length counts bytes, so it is divided by sizeof(WCHAR) to get the number of UTF-16
// units. Each unit below 0x80 is copied as one char, and any other unit becomes '?'.
void AppendFileName(std::string& out, PFILE_OBJECT file) {
    if (!file) {
        out += "(no file)";
        return;
    }
    for (USHORT i = 0; i < file->FileName.Length / sizeof(WCHAR); ++i) {
        WCHAR c = file->FileName.Buffer[i];
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
}

// Expands %s, %d, %x, %2x, %I (an IRP pointer) and %T (a file object's name). An unknown specifier
// is copied with its percent sign. A lone '%' at the end is copied literally. Each specifier
// consumes one va_arg, so the arguments must match in order and type.
[[maybe_unused]] std::string Render(const char* format, va_list args) {
    std::string out;
    char number[32];
    for (const char* p = format; *p; ++p) {
        if (*p != '%' || !p[1]) {
            out += *p;
            continue;
        }
        // "%2x" is read as one unit: p advances two places, and the loop's ++p steps past the 'x'.
        // For example, 5 renders as "05".
        bool two = p[1] == '2' && p[2] == 'x';
        char kind = two ? 'x' : p[1];
        p += two ? 2 : 1;
        switch (kind) {
        case 's': {
            const char* text = va_arg(args, const char*);
            out += text ? text : "(null)";
            break;
        }
        case 'd':
            std::snprintf(number, sizeof number, "%d", va_arg(args, int));
            out += number;
            break;
        case 'x':
            std::snprintf(number, sizeof number, two ? "%02lx" : "%lx",
                          static_cast<unsigned long>(va_arg(args, ULONG_PTR)));
            out += number;
            break;
        case 'I':
            std::snprintf(number, sizeof number, "IRP %p", va_arg(args, void*));
            out += number;
            break;
        case 'T':
            AppendFileName(out, va_arg(args, PFILE_OBJECT));
            break;
        default:
            out += '%';
            out += kind;
            break;
        }
    }
    return out;
}

} // namespace

// Does nothing when NDEBUG is defined. Otherwise it renders the line once and gives it to the sink
// if one is set, or else prints it to stderr.
void DrvTrace(const char* format, ...) {
#ifdef NDEBUG
    (void)format;
#else
    PDRV_TRACE_SINK sink = g_sink;
    if (!sink && !std::getenv("QV70_DRIVER_TRACE"))
        return;
    va_list args;
    va_start(args, format);
    std::string line = Render(format, args);
    va_end(args);
    if (sink) {
        sink(line.c_str());
        return;
    }
    // The newline is added only when the line lacks one, so both "x" and "x\n" print exactly one
    // line.
    std::fprintf(stderr, "QV70_USB: %s%s", line.c_str(), line.empty() || line.back() != '\n' ? "\n" : "");
#endif
}

void DrvSetTraceSink(PDRV_TRACE_SINK sink) {
    g_sink = sink;
}
