/*
 * Defines the shared hook table, value-initialized so each hook starts null.
 */
#include "browser/PaneServices.h"

PaneServices gPaneServices{};
