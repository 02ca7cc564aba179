// Resource identifiers of ShellMenuExt: the four menu icons (each an icon
// group of 32-bit images with alpha at 16, 20, 24, 32, 40, 48, 64, 128 and
// 256 pixels, the 256-pixel image stored as PNG) and the language archive,
// resource "BIN" 111 (kLanguageArchiveResourceId). Shared by the resource
// script and the code, so it holds preprocessor numbers only.
#pragma once

#define IDI_MENU_STOP 107
#define IDI_MENU_REMOVE 108
#define IDI_MENU_DESTROY 109
#define IDI_MENU_SYNC 110
