// Resource identifiers of ShellOverlayExt. The DLL holds exactly these three
// icon groups: the shell numbers icon groups by their position in identifier
// order, so 103, 105 and 106 are the icon indices 0, 1 and 2 that the
// overlays name when no icon file lies beside the DLL.
#pragma once

#define IDI_OVERLAY_DONE 103
#define IDI_OVERLAY_RO 105
#define IDI_OVERLAY_RW 106
