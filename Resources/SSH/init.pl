# The remote helper: perl reads this file from its standard input as its
# program, answers with its version, then runs each framed message (a 16-bit
# big-endian length and that much perl source) in this one package, so that
# the functions earlier messages defined stay callable. Every reply is framed
# the same way and begins with the number of the message it answers (this
# script is message 1). Only modules of perl-base are needed; a stream is
# compressed when Compress::Raw::Zlib loads.
use strict;
no warnings;

binmode(STDOUT);
binmode(DATA);
$| = 1;

our $com_tamvoro_varnlode_ssh_message = 1;
our $com_tamvoro_varnlode_ssh_zlib = eval { require Compress::Raw::Zlib; 1 } ? 1 : 0;

sub com_tamvoro_varnlode_ssh_write {
    my ($bytes) = @_;
    while (length $bytes) {
        my $done = syswrite(STDOUT, $bytes);
        die "write: $!\n" unless defined $done;
        substr($bytes, 0, $done, '');
    }
}

# A frame; the empty frame ends a stream.
sub com_tamvoro_varnlode_ssh_frame {
    my ($bytes) = @_;
    com_tamvoro_varnlode_ssh_write(pack('n', length $bytes) . $bytes);
}

sub com_tamvoro_varnlode_ssh_token {
    com_tamvoro_varnlode_ssh_frame($_[0]);
}

# Exactly the count from the client, or undef at the end of the input.
sub com_tamvoro_varnlode_ssh_read {
    my ($count) = @_;
    my $bytes = '';
    while (length($bytes) < $count) {
        my $got = read(DATA, $bytes, $count - length($bytes), length $bytes);
        return undef unless $got;
    }
    return $bytes;
}

# The next frame's bytes ('' for the frame that ends a stream), or undef at
# the end of the input.
sub com_tamvoro_varnlode_ssh_read_frame {
    my $length = com_tamvoro_varnlode_ssh_read(2);
    return undef unless defined $length;
    my $count = unpack('n', $length);
    return '' if $count == 0;
    return com_tamvoro_varnlode_ssh_read($count);
}

sub good { 'G' . (defined $_[0] ? $_[0] : '') }
sub bad {
    my $text = defined $_[0] ? $_[0] : 'failed';
    $text =~ s/\s+\z//;
    return 'E' . substr($text, 0, 2000);
}
sub result {
    com_tamvoro_varnlode_ssh_frame(substr($com_tamvoro_varnlode_ssh_message . ':' . $_[0], 0, 2502));
}

# Bytes that may be anything, as backslash and three octal digits.
sub com_tamvoro_varnlode_ssh_escape {
    my ($text) = @_;
    $text =~ s/([^+\-.\/0-9A-Z_a-z])/sprintf('\\%03o', ord $1)/ge;
    return $text;
}

# A stream to the client: "C" and one zlib stream over the frames, or "U"
# and the data as it is.
sub com_tamvoro_varnlode_ssh_stream_begin {
    my $deflate;
    if ($com_tamvoro_varnlode_ssh_zlib) {
        ($deflate) = Compress::Raw::Zlib::Deflate->new(-Level => 1, -AppendOutput => 1);
    }
    com_tamvoro_varnlode_ssh_token($deflate ? 'C' : 'U');
    return $deflate;
}

sub com_tamvoro_varnlode_ssh_stream_frames {
    my ($bytes) = @_;
    while (length $bytes) {
        com_tamvoro_varnlode_ssh_frame(substr($bytes, 0, 65535, ''));
    }
}

sub com_tamvoro_varnlode_ssh_stream_data {
    my ($deflate, $bytes) = @_;
    return com_tamvoro_varnlode_ssh_stream_frames($bytes) unless $deflate;
    my $out = '';
    $deflate->deflate($bytes, $out);
    com_tamvoro_varnlode_ssh_stream_frames($out);
}

# With `whole` false the stream is cut (a compressed one before its end), so
# the client cannot take it for the whole data.
sub com_tamvoro_varnlode_ssh_stream_end {
    my ($deflate, $whole) = @_;
    if ($deflate && $whole) {
        my $out = '';
        $deflate->flush($out);
        com_tamvoro_varnlode_ssh_stream_frames($out);
    }
    com_tamvoro_varnlode_ssh_frame('');
}

result(good("PV:$]"));

for (;;) {
    my $message = com_tamvoro_varnlode_ssh_read_frame();
    last unless defined $message;
    ++$com_tamvoro_varnlode_ssh_message;
    next if $message eq '';
    eval "package main; no strict; no warnings;\n$message\n;1" or result(bad($@));
}
__END__
