#include "object/static_object.h"
