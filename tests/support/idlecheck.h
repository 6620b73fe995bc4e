// A bound on CPU time against wall time, for faults that show as busy loops.
#ifndef IDLECHECK_H
#define IDLECHECK_H

#include <QString>

// Keeps the event loop running for ms milliseconds and answers whether the
// process, all its threads together, spent less than half of that time on a
// CPU; figures gets both times. A busy loop takes all of it; load and slow
// builds only lower the share.
bool idlesFor(int ms, QString *figures);

#endif // IDLECHECK_H
