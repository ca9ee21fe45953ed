#include "settings/SectionHash.h"
