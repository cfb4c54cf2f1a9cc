// Record database: the interfaces in one include.
#pragma once
#include "dbcache.h"
#include "dbfile.h"
#include "dbformat.h"
#include "dbhandle.h"
#include "dblock.h"
#include "dbspace.h"
#include "dbdict.h"
#include "dbidxhook.h"
#include "dbrecord.h"
#include "dbrel.h"
#include "dbtrans.h"
