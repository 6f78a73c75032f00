#pragma once

namespace dorlemix {

// Registers the point-of-sale screens' icons (pending upload, start, the
// receipt's steps) beside the shared ones; call before the first use.
void ensurePosIcons();

} // namespace dorlemix
