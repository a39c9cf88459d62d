// Registration of the built-in window classes.
#include "internal.h"

namespace orb::ui {

void RegisterControlClasses() {}

}  // namespace orb::ui
