// Core Foundation stand-in: the subset of the platform's object library the
// system uses, implemented on the C++ library and libplist.
#pragma once
#include "CFBase.h"
#include "CFString.h"
#include "CFData.h"
#include "CFNumber.h"
#include "CFArray.h"
#include "CFDictionary.h"
#include "CFURL.h"
#include "CFError.h"
#include "CFPropertyList.h"
#include "CFBundle.h"
