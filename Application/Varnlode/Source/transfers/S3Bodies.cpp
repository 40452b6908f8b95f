/*
 * Builds the XML files sent as S3 request bodies and checks bucket names. Both builders read a
 * template from the main bundle into memory, swap its placeholder for escaped text and write the
 * result over the target file's data fork. One makes its own temporary file, while the other fills
 * a file the caller already has. Errors pass back as OSStatus, and the first one skips the
 * remaining steps.
 */
#include "transfers/S3Bodies.h"

#include "CoreFoundation/CFBundle.h"
#include "app/TemporaryFiles.h"
#include "core/MyCFUtilities.h"
#include "core/MyDescriptors.h"
#include "core/MyFileOps.h"

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Text that goes between tags: a caller's "<" or "&" stays text and never
// becomes markup of its own.
std::string EscapeXML(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Every placeholder replaced, going on after each inserted text, so a value
// that holds the placeholder is not replaced again.
std::string ReplaceAll(std::string text, const std::string& placeholder, const std::string& value) {
    // The search resumes behind the inserted value: with "a%LOCATION%b" and "EU" the match is at 1
    // and the next search starts at 3. This also ends the loop when a value contains its own
    // placeholder.
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

OSStatus ReadResource(const std::string& name, std::string& text) {
    FileSpec spec;
    OSStatus err = GetBundleResourceFileSpec(CFBundleGetMainBundle(), String255(name), spec);
    char path[1024];
    if (err == noErr)
        err = FileRefToPath(spec, path);
    if (err != noErr)
        return err;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fnfErr;
    std::ostringstream whole;
    whole << in.rdbuf();
    text = whole.str();
    return noErr;
}

OSStatus WriteDataFork(const FileSpec& file, const std::string& text) {
    char path[1024];
    OSStatus err = FileRefToPath(file, path);
    if (err != noErr)
        return err;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes what is still buffered, so a write that fails only then still shows in the
    // stream state tested next.
    out.close();
    return out ? OSStatus(noErr) : OSStatus(ioErr);
}

} // namespace

OSStatus S3CreateBucketBody(const SafeString& location, FileSpec& body) {
    FileSpec file;
    OSStatus err = CreateTemporaryFile(file);
    if (err == noErr)
        TruncateForks(file, true, true);
    std::string text;
    if (err == noErr)
        err = ReadResource("s3createbucketconfiguration.xml", text);
    if (err == noErr)
        err = WriteDataFork(file, ReplaceAll(text, "%LOCATION%", EscapeXML(location.Str())));
    // The caller's reference is set only once the file is completely written.
    if (err == noErr)
        body = file;
    else
        ClearFileSpec(body);
    return err;
}

OSStatus MakeS3ACLBody(const FileSpec& body, const SafeString& canned, const SafeString& ownerID) {
    std::string text;
    // The canned name picks the template, "public-read" giving "s3acl-public-read.xml". A name
    // without a template fails here, before the body file is touched.
    OSStatus err = ReadResource("s3acl-" + canned.Str() + ".xml", text);
    if (err != noErr)
        return err;
    return WriteDataFork(body, ReplaceAll(text, "%OWNERID%", EscapeXML(ownerID.Str())));
}

Boolean IsValidBucketName(const SafeString& name) {
    if (name.length < 3 || name.length > 255)
        return false;
    for (SInt32 i = 0; i < name.length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name.Chars()[i]);
        const Boolean alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Punctuation is refused at index 0 only: "a-b" passes and "-ab" does not.
        if (!alnum && (i == 0 || (c != '-' && c != '.' && c != '_')))
            return false;
    }
    return true;
}
