#include "macbinary/MyMacBinary.h"

#include "macbinary/MyByteOrder.h"
#include "macbinary/MyConvFileSystemUtils.h"
#include "macbinary/Myassertions.h"
#include "macbinary/Mycalccrc.h"
#include "macbinary/Myextraerrors.h"
#include "macbinary/Mytypes.h"

#include <cstring>
#include <vector>

namespace {

constexpr std::string_view kMacBinaryPlace = "MyMacBinary";
constexpr UInt32 kVersion3Signature = 'mBIN';
constexpr OSType kUnknownCode = FourCC("????");

// The byte length of the UTF-8 character at `p` (1 for a byte that does not
// start a well-formed character, so that any bytes can be walked).
size_t CharacterLength(const UInt8* p, size_t remaining) {
    UInt8 b = p[0];
    size_t len = b < 0x80                   ? 1
                 : (b >= 0xC2 && b <= 0xDF) ? 2
                 : (b >= 0xE0 && b <= 0xEF) ? 3
                 : (b >= 0xF0 && b <= 0xF4) ? 4
                                            : 1;
    if (len > remaining)
        return 1;
    for (size_t k = 1; k < len; ++k)
        if ((p[k] & 0xC0) != 0x80)
            return 1;
    return len;
}

// The longest prefix of at most `limit` bytes that ends between characters.
size_t WholeCharacterPrefix(const UInt8* p, size_t length, size_t limit) {
    size_t i = 0;
    while (i < length) {
        size_t n = CharacterLength(p + i, length - i);
        if (i + n > limit)
            break;
        i += n;
    }
    return i;
}

} // namespace

void Initmymacbinary() {
    Initmytypes();
    Initmybyteorder();
    Initmycalccrc();
    Initmyconvfilesystemutils();
}

void Initmacbinarydata(Macbinarydata& data) {
    data.name.Assign("Unknown");
    data.dataForkLength = 0;
    data.resourceForkLength = 0;
    data.commentLength = 0;
    data.fileType = kUnknownCode;
    data.fileCreator = kUnknownCode;
    data.finderFlags = 0;
    data.iconVertical = 0;
    data.iconHorizontal = 0;
    data.creationDate = 1;
    data.modificationDate = 1;
    data.extendedFinderFlags = 0;
    data.secondaryHeaderLength = 0;
    Updatemacbinarydatainformation(data);
}

UInt32 Macbinarypadding(UInt64 length) {
    return UInt32((kMacBinaryHeaderSize - length % kMacBinaryHeaderSize) % kMacBinaryHeaderSize);
}

void Updatemacbinarydatainformation(Macbinarydata& data) {
    data.isVersion3 = data.extendedFinderFlags != 0;
    data.secondaryHeaderPadding = Macbinarypadding(data.secondaryHeaderLength);
    data.dataPadding = Macbinarypadding(data.dataForkLength);
    data.resourcePadding = Macbinarypadding(data.resourceForkLength);
    data.commentPadding = Macbinarypadding(data.commentLength);
    data.totalLength = UInt64(kMacBinaryHeaderSize) + data.secondaryHeaderLength +
                       data.secondaryHeaderPadding + data.dataForkLength + data.dataPadding +
                       data.resourceForkLength + data.resourcePadding + data.commentLength +
                       data.commentPadding;
}

UInt16 Calccrcformacbinaryheader(const UInt8* header) {
    UInt16 crc = 0;
    Calcmbcrcblock(header, 124, crc);
    return crc;
}

Boolean Validatemacbinaryheader(const UInt8* h, Macbinarydata& data) {
    Initmacbinarydata(data);
    if (h[0] != 0 || h[74] != 0 || h[82] != 0)
        return false;
    const UInt8 nameLength = h[1];
    if (nameLength == 0 || nameLength > kMacBinaryMaxNameLength)
        return false;

    enum { kVersion1 = 1, kVersion2 = 2 } version;
    if (Calccrcformacbinaryheader(h) == Getnetworkuint16(h, 124)) {
        version = kVersion2;
    } else {
        // MacBinary I has no CRC: judge by type and creator, whose first
        // bytes are never 0, 2 or 3 in a real header.
        if (h[65] == 0 || h[66] == 0 || h[69] == 0 || h[70] == 0)
            return false;
        if (h[65] == 2 || h[65] == 3 || h[69] == 2 || h[69] == 3)
            return false;
        version = kVersion1;
    }
    const bool version3 = Getnetworkuint32(h, 102) == kVersion3Signature;

    if (std::memchr(h + 2, 0, nameLength) != nullptr)
        return false;
    data.name.Assign(h + 2, nameLength);
    data.fileType = Getnetworkuint32(h, 65);
    data.fileCreator = Getnetworkuint32(h, 69);
    data.iconVertical = Getnetworksint16(h, 75);
    data.iconHorizontal = Getnetworksint16(h, 77);
    data.dataForkLength = Getnetworkuint32(h, 83);
    data.resourceForkLength = Getnetworkuint32(h, 87);
    data.creationDate = Getnetworkuint32(h, 91);
    data.modificationDate = Getnetworkuint32(h, 95);
    data.commentLength = Getnetworkuint16(h, 99);
    if (data.commentLength > kMacBinaryMaxCommentLength)
        return false;
    if (version3)
        data.extendedFinderFlags = h[107];
    // MacBinary I has no secondary header; its bytes 120-121 are reserved.
    if (version == kVersion2 || version3)
        data.secondaryHeaderLength = Getnetworkuint16(h, 120);
    if (version == kVersion1 && !version3)
        data.finderFlags = UInt16(h[73] << 8);
    else
        data.finderFlags = UInt16((h[73] << 8) | h[101]);
    Updatemacbinarydatainformation(data);
    data.isVersion3 = version3;
    return true;
}

void Packmacbinarydata(const Macbinarydata& data, UInt8* h) {
    std::memset(h, 0, kMacBinaryHeaderSize);
    const UInt8* name = data.name.Chars();
    size_t length = size_t(data.name.length);
    Assertcode(length >= 1 && length <= kMacBinaryMaxNameLength, kMacBinaryPlace, __LINE__);
    length = WholeCharacterPrefix(name, length, kMacBinaryMaxNameLength);
    if (length == 0) {
        name = reinterpret_cast<const UInt8*>("Unknown");
        length = 7;
    }
    h[1] = UInt8(length);
    std::memcpy(h + 2, name, length);

    Setnetworkuint32(h, 65, data.fileType);
    Setnetworkuint32(h, 69, data.fileCreator);
    h[73] = UInt8(data.finderFlags >> 8);
    Setnetworksint16(h, 75, data.iconVertical);
    Setnetworksint16(h, 77, data.iconHorizontal);
    Setnetworkuint32(h, 83, data.dataForkLength);
    Setnetworkuint32(h, 87, data.resourceForkLength);
    Setnetworkuint32(h, 91, data.creationDate);
    Setnetworkuint32(h, 95, data.modificationDate);
    Setnetworkuint16(h, 99, UInt16(data.commentLength));
    h[101] = UInt8(data.finderFlags);
    if (data.extendedFinderFlags != 0) {
        Setnetworkuint32(h, 102, kVersion3Signature);
        h[107] = data.extendedFinderFlags;
        h[122] = 130;
    } else {
        h[122] = 129;
    }
    h[123] = 129;
    Setnetworkuint16(h, 124, Calccrcformacbinaryheader(h));
}

void Limitstringlength(SafeString& s, SInt32 maximum, char marker) {
    if (maximum < 0) {
        Assertcode(false, kMacBinaryPlace, __LINE__);
        return;
    }
    if (maximum == 0) {
        s.length = 0;
        return;
    }
    if (s.length <= maximum)
        return;

    // Work on whole characters so that no cut lands inside one.
    std::vector<std::string> chars;
    const UInt8* p = s.Chars();
    for (size_t i = 0, n = size_t(s.length); i < n;) {
        size_t len = CharacterLength(p + i, n - i);
        chars.emplace_back(reinterpret_cast<const char*>(p + i), len);
        i += len;
    }
    size_t total = size_t(s.length);
    size_t markerAt = chars.size();
    for (size_t i = 0; i < chars.size(); ++i)
        if (chars[i].size() == 1 && chars[i][0] == marker) {
            markerAt = i;
            break;
        }
    if (markerAt == chars.size()) {
        markerAt = chars.size() / 2;
        total = total - chars[markerAt].size() + 1;
        chars[markerAt] = std::string(1, marker);
    }
    size_t headBytes = 0;
    for (size_t i = 0; i < markerAt; ++i)
        headBytes += chars[i].size();
    // The head keeps at most half the room; the tail takes what is left.
    const size_t half = size_t(maximum) / 2;
    while (total > size_t(maximum)) {
        if (headBytes > half) {
            headBytes -= chars[markerAt - 1].size();
            total -= chars[markerAt - 1].size();
            chars.erase(chars.begin() + long(markerAt - 1));
            --markerAt;
        } else {
            total -= chars[markerAt + 1].size();
            chars.erase(chars.begin() + long(markerAt + 1));
        }
    }
    std::string result;
    for (const auto& c : chars)
        result += c;
    s.Assign(result);
}

OSStatus Fsxtomacbinarydata(const FSRef& ref, const SafeString& name, Macbinarydata& data) {
    Initmacbinarydata(data);
    CInfoPBRec info;
    OSStatus err = Fsxgetcatinfo(ref, info);
    if (err == noErr && (info.hFileInfo.ioFlAttrib & 0x10))
        err = fnfErr;
    FSCatalogInfo sizes;
    if (err == noErr)
        err = FSGetCatalogInfo(&ref, kFSCatInfoDataSizes | kFSCatInfoRsrcSizes, &sizes, nullptr, nullptr);
    if (err == noErr && (sizes.dataLogicalSize > 0xFFFFFFFFull || sizes.rsrcLogicalSize > 0xFFFFFFFFull))
        err = kForkTooLargeForMacBinaryErr;
    if (err == noErr) {
        // Shortened before it is stored, so that a long name keeps its tail
        // and no character is cut in two.
        SafeStr<kMaxValidStringLength> full(name);
        Limitstringlength(full, kMacBinaryMaxNameLength, '-');
        data.name.Assign(full);
        if (data.name.Empty())
            data.name.Assign("Unknown");
        const HFileInfo& f = info.hFileInfo;
        data.extendedFinderFlags = UInt8(f.ioFlXFndrInfo.fdXFlags);
        data.iconVertical = f.ioFlFndrInfo.fdLocation.v;
        data.iconHorizontal = f.ioFlFndrInfo.fdLocation.h;
        data.finderFlags = f.ioFlFndrInfo.fdFlags;
        data.creationDate = f.ioFlCrDat;
        data.modificationDate = f.ioFlMdDat;
        data.fileType = f.ioFlFndrInfo.fdType;
        data.fileCreator = f.ioFlFndrInfo.fdCreator;
        data.dataForkLength = UInt32(sizes.dataLogicalSize);
        data.resourceForkLength = UInt32(sizes.rsrcLogicalSize);
        data.commentLength = 0;
    }
    Updatemacbinarydatainformation(data);
    return err;
}
