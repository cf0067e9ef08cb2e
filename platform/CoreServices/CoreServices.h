#pragma once
#include <CoreServices/Components.h>
