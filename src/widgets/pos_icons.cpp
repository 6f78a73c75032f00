#include "widgets/pos_icons.h"

#include <QtGlobal>

// The icons live in a static library: referencing the resource's
// initialiser keeps the linker from dropping it.
static void initPosIconResources()
{
    Q_INIT_RESOURCE(pos_icons);
}

namespace dorlemix {

void ensurePosIcons()
{
    static const bool done = [] {
        initPosIconResources();
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace dorlemix
