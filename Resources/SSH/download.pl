# The file from the offset: a first reply with its size and mode, the data
# as a stream, a final reply. A read that fails, or a file that ends before
# its size, cuts the stream and answers E.
sub com_tamvoro_varnlode_ssh_download {
    my ($path, $offset) = @_;
    return result(bad("$offset: no offset")) unless $offset =~ /\A\d+\z/;
    # Opened without waiting, and only a regular file is read: a named pipe
    # would hold the helper until a writer came, a device never ends.
    require Fcntl;
    sysopen(my $file, $path, Fcntl::O_RDONLY() | Fcntl::O_NONBLOCK()) or return result(bad("$path: $!"));
    binmode($file);
    my @info = stat($file);
    return result(bad("$path: not a file")) unless @info && -f _;
    my ($size, $mode) = ($info[7], $info[2] & 07777);
    return result(bad("$path: $!")) if $offset > 0 && !sysseek($file, $offset, 0);
    result(good(sprintf('%d-%o', $size, $mode)));
    my $deflate = com_tamvoro_varnlode_ssh_stream_begin();
    my $left = $size > $offset ? $size - $offset : 0;
    my $failure;
    while ($left > 0) {
        my $buffer;
        my $got = sysread($file, $buffer, $left < 65535 ? $left : 65535);
        if (!defined $got) {
            $failure = "$path: $!";
            last;
        }
        if ($got == 0) {
            $failure = "$path: the file became shorter";
            last;
        }
        $left -= $got;
        com_tamvoro_varnlode_ssh_stream_data($deflate, $buffer);
    }
    com_tamvoro_varnlode_ssh_stream_end($deflate, !defined $failure);
    close($file);
    result(defined $failure ? bad($failure) : good());
}
