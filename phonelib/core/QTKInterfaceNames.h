// The interface-name table and its two lookups; usable before initialisation.
#pragma once

#include "phonelib/api/QTKTypes.h"

struct QTKInterfaceNameRow {
    QTKInterfaceType type;
    const char* name;
};

// 29 rows in table order; the last row (type 0, empty name) ends every scan and never matches.
extern const QTKInterfaceNameRow QTKInterfaceNameTable[29];

// Name of the first row of that type, or nullptr (types 0, 27 and unknown ones have none).
const char* QTKInterfaceTypeToName(QTKInterfaceType type);

// Type of the first row whose whole name matches case-insensitively (multibyte-aware); 0 for none.
QTKInterfaceType QTKInterfaceNameToType(const char* name);
