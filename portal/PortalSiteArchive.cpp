// The ZIP of the staged page site, linked into the program as read-only data.
// The build regenerates the included stamp with the archive's hash whenever
// the archive changes, so a compiler cache never hands out an old copy.
#include "PortalSiteArchiveStamp.h"

#ifndef ZUNORIUM_PORTAL_SITE_ZIP
 #error "The build names the staged site's archive in ZUNORIUM_PORTAL_SITE_ZIP"
#endif

asm (".section .rodata\n"
     ".balign 16\n"
     ".global zunorPortalSiteArchiveBegin\n"
     ".hidden zunorPortalSiteArchiveBegin\n"
     "zunorPortalSiteArchiveBegin:\n"
     ".incbin \"" ZUNORIUM_PORTAL_SITE_ZIP "\"\n"
     ".global zunorPortalSiteArchiveEnd\n"
     ".hidden zunorPortalSiteArchiveEnd\n"
     "zunorPortalSiteArchiveEnd:\n"
     ".byte 0\n"
     ".previous\n");
