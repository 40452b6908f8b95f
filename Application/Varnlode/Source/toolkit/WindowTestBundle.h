// Test support for the window tests: a private bundle (the program's
// Info.plist and string tables, and a toolbar description "TestWindow.toolbar"
// whose items are back, forward, reload, the edit-text field, separators,
// spaces and the customise item), the string tables loaded, and a nib of test
// windows. Only test programs include this; set up before the first use of
// the main bundle.
#pragma once

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Icons.h"
#include "HIToolbox/Nibs.h"
#include "TestSupport/TestSupport.h"
#include "core/StringTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace vltest {

inline const char kTestToolbar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>ToolbarIdentifier</key><string>test.window</string>
  <key>AutoSavesConfig</key><true/>
  <key>IsConfigurable</key><true/>
  <key>AllowedToolbarItemIdentifiers</key><array>
    <string>back</string><string>forward</string><string>reload</string>
    <string>com.tamvoro.vok.toolbar.edittext</string>
    <string>com.apple.hitoolbox.toolbar.separator</string>
    <string>com.apple.hitoolbox.toolbar.flexiblespace</string>
    <string>com.apple.hitoolbox.toolbar.customize</string>
  </array>
  <key>DefaultToolbarItemIdentifiers</key><array>
    <string>back</string><string>forward</string>
    <string>com.apple.hitoolbox.toolbar.separator</string>
    <string>com.tamvoro.vok.toolbar.edittext</string>
    <string>reload</string>
  </array>
  <key>ToolbarItems</key><dict>
    <key>back</key><dict><key>Label</key><string>Back</string><key>ToolTip</key><string>Goes back</string>
      <key>CommandID</key><string>Back</string><key>IconCreator</key><string>Test</string>
      <key>IconType</key><string>Back</string></dict>
    <key>forward</key><dict><key>Label</key><string>Forward</string><key>ToolTip</key><string>Goes forward</string>
      <key>CommandID</key><string>Forw</string><key>IconCreator</key><string>Test</string>
      <key>IconType</key><string>Forw</string></dict>
    <key>reload</key><dict><key>Label</key><string>Reload</string><key>ToolTip</key><string>Reads again</string>
      <key>CommandID</key><string>Relo</string><key>IconCreator</key><string>Test</string>
      <key>IconType</key><string>Relo</string></dict>
    <key>com.tamvoro.vok.toolbar.edittext</key><dict><key>Label</key><string>Address</string>
      <key>ToolTip</key><string>Where to go</string></dict>
  </dict>
</dict></plist>
)";

inline const char kTestWindowsNib[] = R"(<nib>
  <window name="Doc" class="document" title="Doc" frame="60 60 420 260" attributes="close resize">
    <control kind="edit" signature="edit" id="1" frame="10 10 200 24"/>
  </window>
  <window name="Fixed" class="document" title="Fixed" frame="80 80 300 200" attributes="close"/>
  <window name="Sheet" class="sheet" frame="0 0 240 80" default-button="butn 1">
    <control kind="push" signature="butn" id="1" title="Done" command="ok  " frame="150 40 80 28"/>
  </window>
</nib>)";

// The private bundle's Resources folder; made once per test program.
inline const std::string& WindowTestBundle() {
    static const std::string resources = [] {
        UseTestAppearance(); // the icons below are pictures: Qt first
        std::string folder = MakeTempFolder("window-bundle") + "/Resources";
        std::filesystem::create_directories(folder);
        std::string source = std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Resources/";
        for (const char* name : {"Info.plist", "RezStrings.plist", "NonLocalizedStrings.plist"})
            std::filesystem::copy_file(source + name, folder + "/" + name);
        WriteWholeFile(folder + "/TestWindow.toolbar", kTestToolbar);
        // Icons of the items: arrows and a circle, registered as the icons of
        // creator 'Test'.
        struct Icon {
            OSType type;
            const char* shape;
        };
        for (Icon icon :
             {Icon{'Back', "<path d='M16 4 L6 12 L16 20 Z' fill='#2a5db0'/>"},
              Icon{'Forw', "<path d='M8 4 L18 12 L8 20 Z' fill='#2a5db0'/>"},
              Icon{'Relo',
                   "<circle cx='12' cy='12' r='8' fill='none' stroke='#2a7b30' stroke-width='3'/>"}}) {
            std::string path = folder + "/" + FourCharText(icon.type) + ".svg";
            WriteWholeFile(path,
                           std::string("<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24'>") +
                               icon.shape + "</svg>");
            FSRef ref;
            IconRef made = nullptr;
            if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) == noErr &&
                RegisterIconRefFromFSRef('Test', icon.type, &ref, &made) == noErr)
                ReleaseIconRef(made);
        }
        setenv("VARNLODE_RESOURCES", folder.c_str(), 1);
        InitStringTables();
        LoadStringTable(String255("RezStrings"));
        LoadStringTable(String255("NonLocalizedStrings")); // the support folder's path
        return folder;
    }();
    return resources;
}

// A nib of the test windows (the caller disposes of it).
inline IBNibRef TestWindowsNib() {
    IBNibRef nib = nullptr;
    CreateNibReferenceFromText(kTestWindowsNib, std::strlen(kTestWindowsNib), &nib);
    return nib;
}

} // namespace vltest
