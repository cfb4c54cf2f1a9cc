// Record database: the storage layer's interfaces in one include.
#pragma once
#include "dbcache.h"
#include "dbfile.h"
#include "dbformat.h"
#include "dbhandle.h"
#include "dblock.h"
#include "dbspace.h"
