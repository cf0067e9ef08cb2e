// Core Foundation stand-in: the subset of the platform's object library the
// system uses, implemented on the C++ library and libplist.
#pragma once
#include "CFArray.h"
#include "CFBase.h"
#include "CFBundle.h"
#include "CFData.h"
#include "CFDictionary.h"
#include "CFError.h"
#include "CFNumber.h"
#include "CFPropertyList.h"
#include "CFString.h"
#include "CFURL.h"
