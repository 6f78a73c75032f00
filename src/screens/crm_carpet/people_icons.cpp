#include "screens/crm_carpet/people_icons.h"

#include <QtGlobal>

// The icons live in a static library: referencing the resource's
// initialiser keeps the linker from dropping it.
static void initPeopleIconResources()
{
    Q_INIT_RESOURCE(people_icons);
}

namespace dorlemix::carpet {

void usePeopleIcons()
{
    static const bool done = [] {
        initPeopleIconResources();
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace dorlemix::carpet
