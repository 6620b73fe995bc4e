#ifndef HARDWARETABLE_H
#define HARDWARETABLE_H

// One known hardware item. The texts are constant, NUL-terminated ASCII.
struct HardwareRow
{
    const char *articleNumber;
    const char *displayName;
    const char *hardwareId;
};

// Row 0 is empty (no particular hardware); the table ends at the first row
// whose articleNumber is null.
extern const HardwareRow hardwareTable[];

#endif // HARDWARETABLE_H
