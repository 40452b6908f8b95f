// Tollbinder: encodes a file with both forks and its Finder information into
// one MacBinary file, or decodes such a file back.
//
//   Tollbinder -U <source> <destination>   encode
//   Tollbinder -D <source> <destination>   decode
//
// Both files must exist. Exit status 0 on success; on failure a line saying
// what went wrong (with the usage lines for wrong arguments), then the line
// "Varnlode MacBinary: <status>" on the standard error stream, and status 1.

#include "CarbonCore/FileManager.h"
#include "macbinary/MyConvFileSystemUtils.h"
#include "macbinary/MyMacBinary.h"
#include "macbinary/Myassertions.h"
#include "macbinary/Myextraerrors.h"
#include "macbinary/Mytypes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr UInt32 kBufferSize = 131072;
// The status of a file to decode that does not begin with a MacBinary header.
constexpr OSStatus kNotMacBinaryErr = -5;

// The one transfer buffer for every fork copy, padding and skipped comment.
UInt8* Gbuffer = nullptr;
OSStatus Err = noErr;
String10 Direction;
String2048 Sources;
String2048 Dests;
FSRef Source;
FSRef Dest;
// The argument the failure is about: 2 the source, 3 the destination, 0
// neither.
int Gfailedargument = 0;
const char* Gfailedpath = "";

// Finder flags that describe the file's place on the writer's disk, not the
// file: invisible, name locked, has been initialised.
constexpr UInt16 kFlagsNotCarriedOver = 0x4000 | 0x1000 | 0x0100;

// Copies `length` bytes from one fork to the other, chunk by chunk.
OSStatus Copyonefork(FSIORefNum from, FSIORefNum to, UInt64 length) {
    while (length > 0) {
        UInt32 chunk = UInt32(std::min<UInt64>(length, kBufferSize));
        if (OSStatus err = Fsxread(from, chunk, Gbuffer))
            return err;
        if (OSStatus err = Fsxwrite(to, chunk, Gbuffer))
            return err;
        length -= chunk;
    }
    return noErr;
}

OSStatus Writepad(FSIORefNum to, UInt64 length) {
    UInt32 pad = Macbinarypadding(length);
    if (pad == 0)
        return noErr;
    std::fill_n(Gbuffer, pad, 0);
    return Fsxwrite(to, pad, Gbuffer);
}

OSStatus Readpad(FSIORefNum from, UInt64 length) {
    UInt32 pad = Macbinarypadding(length);
    return pad == 0 ? noErr : Fsxread(from, pad, Gbuffer);
}

OSStatus Readcomment(FSIORefNum from, UInt32 length) {
    if (length == 0)
        return noErr;
    if (OSStatus err = Fsxread(from, length, Gbuffer))
        return err;
    return Readpad(from, length);
}

// Copies one source fork into the MacBinary stream, followed by its padding.
OSStatus Encodefork(const FSRef& source, Boolean dataFork, UInt32 length, FSIORefNum to) {
    FSIORefNum from;
    OSStatus err = Fsxopenfork(source, dataFork, fsRdPerm, from);
    if (err != noErr)
        return err;
    err = Copyonefork(from, to, length);
    if (err == noErr)
        err = Writepad(to, length);
    Fsxclosefork(from);
    return err;
}

OSStatus Encodefile(const FSRef& source, const FSRef& dest) {
    Macbinarydata data;
    // Room for any name in full, so that it is shortened around the middle
    // rather than lost.
    SafeStr<1024> name;
    if (Fsxgetname(source, name) != noErr || name.Empty())
        name.Assign("Unknown");
    OSStatus err = Fsxtomacbinarydata(source, name, data);
    if (err != noErr)
        return err;
    // Always MacBinary II: the extended Finder flags are not carried.
    data.extendedFinderFlags = 0;
    data.commentLength = 0;
    Updatemacbinarydatainformation(data);

    FSIORefNum to;
    if ((err = Fsxopenfork(dest, true, fsRdWrPerm, to)) != noErr)
        return err;
    UInt8 header[kMacBinaryHeaderSize];
    Packmacbinarydata(data, header);
    err = Fsxwrite(to, kMacBinaryHeaderSize, header);
    if (err == noErr)
        err = Encodefork(source, true, data.dataForkLength, to);
    if (err == noErr)
        err = Encodefork(source, false, data.resourceForkLength, to);
    // Whatever the destination held beyond the stream is not part of it.
    if (err == noErr)
        err = Fsxsetforksize(to, SInt64(data.totalLength));
    OSStatus closeErr = Fsxclosefork(to);
    return err != noErr ? err : closeErr;
}

// Writes one fork of the destination from the MacBinary stream and cuts the
// fork to what was written. A fork of length 0 is only opened when the
// destination's fork has something to cut away.
OSStatus Decodefork(FSIORefNum from, const FSRef& dest, Boolean dataFork, UInt32 length, UInt64 existing) {
    if (length == 0 && existing == 0)
        return noErr;
    FSIORefNum to;
    OSStatus err = Fsxopenfork(dest, dataFork, fsRdWrPerm, to);
    if (err != noErr)
        return err;
    err = Copyonefork(from, to, length);
    if (err == noErr)
        err = Readpad(from, length);
    if (err == noErr && existing > length)
        err = Fsxsetforksize(to, length);
    OSStatus closeErr = Fsxclosefork(to);
    return err != noErr ? err : closeErr;
}

OSStatus Decodefile(const FSRef& source, const FSRef& dest) {
    FSIORefNum from;
    OSStatus err = Fsxopenfork(source, true, fsRdPerm, from);
    if (err != noErr)
        return err;

    Macbinarydata data;
    UInt8 header[kMacBinaryHeaderSize];
    err = Fsxread(from, kMacBinaryHeaderSize, header);
    if (err == noErr && !Validatemacbinaryheader(header, data))
        err = kNotMacBinaryErr;
    // A secondary header is not part of either fork.
    if (err == noErr && data.secondaryHeaderLength > 0)
        err = Fsxread(from, data.secondaryHeaderLength + data.secondaryHeaderPadding, Gbuffer);
    FSCatalogInfo existing{};
    if (err == noErr)
        err = FSGetCatalogInfo(&dest, kFSCatInfoDataSizes | kFSCatInfoRsrcSizes, &existing, nullptr, nullptr);
    if (err == noErr)
        err = Decodefork(from, dest, true, data.dataForkLength, existing.dataLogicalSize);
    if (err == noErr)
        err = Decodefork(from, dest, false, data.resourceForkLength, existing.rsrcLogicalSize);
    if (err == noErr)
        err = Readcomment(from, data.commentLength);

    if (err == noErr) {
        CInfoPBRec info;
        err = Fsxgetcatinfo(dest, info);
        if (err == noErr) {
            HFileInfo& f = info.hFileInfo;
            f.ioFlFndrInfo.fdType = data.fileType;
            f.ioFlFndrInfo.fdCreator = data.fileCreator;
            f.ioFlFndrInfo.fdFlags = UInt16(data.finderFlags & ~kFlagsNotCarriedOver);
            f.ioFlXFndrInfo.fdXFlags = SInt8(data.extendedFinderFlags);
            f.ioFlCrDat = data.creationDate;
            f.ioFlMdDat = data.modificationDate;
            err = Fsxsetcatinfo(dest, info);
        }
    }
    Fsxclosefork(from);
    return err;
}

// notAFileErr when the item is a folder.
OSStatus Requirefile(const FSRef& item) {
    FSCatalogInfo info{};
    OSStatus err = FSGetCatalogInfo(&item, kFSCatInfoNodeFlags, &info, nullptr, nullptr);
    if (err == noErr && (info.nodeFlags & kFSNodeIsDirectoryMask))
        err = notAFileErr;
    return err;
}

OSStatus Dofile(int argc, char** argv) {
    Initassertionscode("Tollbinder", "1.0");
    Initmymacbinary();
    Gbuffer = new (std::nothrow) UInt8[kBufferSize];
    if (Gbuffer == nullptr)
        return memFullErr;
    if (argc < 4)
        return paramErr;
    Direction.Assign(argv[1]);
    Sources.Assign(argv[2]);
    Dests.Assign(argv[3]);
    const bool encode = Direction == "-U";
    if (!encode && !(Direction == "-D"))
        return paramErr;
    // A path cut to fit could name another, existing file, which would then
    // be read or overwritten in place of the one asked for.
    if (std::strlen(argv[2]) > Sources.capacity || std::strlen(argv[3]) > Dests.capacity)
        return bdNamErr;

    std::string sourcePath = Sources.Str(), destPath = Dests.Str();
    Gfailedargument = 2;
    Gfailedpath = argv[2];
    OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8*>(sourcePath.c_str()), &Source, nullptr);
    if (err == noErr) {
        Gfailedargument = 3;
        Gfailedpath = argv[3];
        err = FSPathMakeRef(reinterpret_cast<const UInt8*>(destPath.c_str()), &Dest, nullptr);
    }
    // A folder as the destination is named as the argument at fault.
    if (err == noErr)
        err = Requirefile(Dest);
    if (err == noErr) {
        Gfailedargument = 0;
        err = encode ? Encodefile(Source, Dest) : Decodefile(Source, Dest);
    }
    return err;
}

constexpr const char* kUsageLines =
    "usage: Tollbinder -U source destination   encode source into MacBinary\n"
    "       Tollbinder -D source destination   decode the MacBinary file source\n"
    "The destination must be an existing file; it is written over.\n";

// What went wrong, in words, on the standard error stream.
void Explain(OSStatus err) {
    if (err == paramErr) {
        std::fputs(kUsageLines, stderr);
    } else if (err == bdNamErr && Gfailedargument == 0) {
        std::fputs("Tollbinder: a path is too long to be kept whole\n", stderr);
    } else if (err == fnfErr && Gfailedargument == 3) {
        std::fprintf(stderr,
                     "Tollbinder: %s: no such file (the destination must exist; it is written over)\n",
                     Gfailedpath);
    } else if (err == fnfErr && Gfailedargument == 2) {
        std::fprintf(stderr, "Tollbinder: %s: no such file\n", Gfailedpath);
    } else if (err == notAFileErr && Gfailedargument != 0) {
        std::fprintf(stderr, "Tollbinder: %s: not a file\n", Gfailedpath);
    } else if (err == fnfErr || err == notAFileErr) {
        std::fprintf(stderr, "Tollbinder: %s: not a file\n", Sources.Str().c_str());
    } else if (err == kNotMacBinaryErr) {
        std::fprintf(stderr, "Tollbinder: %s: not a MacBinary file\n", Sources.Str().c_str());
    } else if (err == eofErr) {
        std::fprintf(stderr, "Tollbinder: %s: the MacBinary file is cut short\n", Sources.Str().c_str());
    } else if (Gfailedargument != 0) {
        std::fprintf(stderr, "Tollbinder: %s: cannot be used\n", Gfailedpath);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsageLines, stdout);
        std::fputs("Options:\n"
                   "-U source destination   Encode source into MacBinary.\n"
                   "-D source destination   Decode the MacBinary file source.\n"
                   "-h, --help              Print this text.\n"
                   "--version               Print the version.\n",
                   stdout);
        return EXIT_SUCCESS;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Tollbinder %s\n", VARNLODE_VERSION);
        return EXIT_SUCCESS;
    }
    Err = Dofile(argc, argv);
    delete[] Gbuffer;
    if (Err == noErr)
        return EXIT_SUCCESS;
    Explain(Err);
    std::fprintf(stderr, "Varnlode MacBinary: %d\n", int(Err));
    return EXIT_FAILURE;
}
