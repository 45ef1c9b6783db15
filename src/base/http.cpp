// Placeholder until the libcurl client lands.
#include "base/base.hpp"
