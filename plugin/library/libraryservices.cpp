/*
 * Gives fixed answers for services of the interactive application, ignoring every argument, and
 * owns the process-wide holder of service memory.
 */
#include "plugin/library/libraryservices.h"

#include <cstdlib>

namespace QuarvelinLib {

int ReportFailedCheck(const char*, const char*, int, const char*) { return 0; }
void* AppCursor(int) { return nullptr; }
void* WidgetClassCursor() { return nullptr; }
int NeuralTrackerSearch(int, int) { return -99; }
int ExternalDetectorAvailable(int) { return -99; }
int RunExternalDetector(int, int) { return -99; }
int AppListPosition(const char*) { return -99; }
int AppListCount() { return 0; }
const char* AppListEntryName(int) { return nullptr; }
int MainWindowExists() { return 0; }
int IsViewWindowControl(const void*) { return 0; }
void* MainWindowHandle() { return nullptr; }

// The block is released with free, so whatever is stored in services must come from malloc or its
// kin; null is fine.
AppServicesHolder::~AppServicesHolder() {
    std::free(services);
    services = nullptr;
    word = 0;
}

namespace {
AppServicesHolder gAppServices;
}

AppServicesHolder& AppServices() { return gAppServices; }

}  // namespace QuarvelinLib
