// Icon suites: a table of icon data handles, one per icon type ('ICN#',
// 'ic08', ...).
//
// Ownership: a suite owns the data handles added to it, except resource
// handles, which stay the Resource Manager's. Adding data under a type that
// is already in the suite replaces the entry and disposes the data it owned
// (adding the same handle again disposes nothing). DisposeIconSuite with
// disposeData true disposes the data it owns; with false every handle goes
// back to whoever kept it.
#pragma once

#include "CarbonCore/CarbonBase.h"

using IconSuiteRef = struct OpaqueIconSuite**;

// A new empty suite; *suite is nil on failure (memFullErr).
OSErr NewIconSuite(IconSuiteRef* suite);
// Puts the data into the suite under the type. paramErr for a nil suite or
// nil data; memFullErr when the table cannot grow (the suite is unchanged
// and the data stays the caller's).
OSErr AddIconToSuite(Handle theIconData, IconSuiteRef suite, ResType theType);
// The suite's data handle of the type (still the suite's); resNotFound when
// the suite has none, paramErr for a nil suite or a nil destination.
OSErr GetIconFromSuite(Handle* theIconData, IconSuiteRef suite, ResType theType);
// Frees the suite, and its owned data when disposeData is true. paramErr for
// a nil suite.
OSErr DisposeIconSuite(IconSuiteRef suite, Boolean disposeData);
