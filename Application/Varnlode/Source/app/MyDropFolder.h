// The folder a drag was dropped into, read from the drag's drop location
// (an Apple Event descriptor, hence here beside the descriptor helpers).
#pragma once

#include "HIToolbox/Drag.h"
#include "core/ItemReferences.h"

// The folder in its contents form (parent = the folder's own id, empty
// name). The drop location's error, or the descriptor conversion's, is
// returned (a drag without a drop location has none: -1701 or a coercion
// error); an alias is resolved first; a target that is no folder gives -120.
OSStatus GetDropFolderSpec(DragRef drag, FileSpec& spec);
