#pragma once
// Every non-widget service of the framework in one include.

#include "services/Abort.h"
#include "services/Config.h"
#include "services/Events.h"
#include "services/LocalCache.h"
#include "services/Messages.h"
#include "services/Presenter.h"
#include "services/Server.h"
#include "services/Strings.h"
