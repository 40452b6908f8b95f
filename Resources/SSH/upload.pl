# The client's stream into the file from the offset ("<offset>-" and, to set
# it, the mode in five octal digits): "G" to receive or "B" to refuse, the
# data frames, the closing token, a final reply. After a failed write "F"
# stops the client; the frames still coming are read and dropped, never run.
sub com_tamvoro_varnlode_ssh_upload {
    my ($path, $spec) = @_;
    require Fcntl;
    my ($offset, $mode) = $spec =~ /\A(\d+)-([0-7]{5})?\z/;
    if (!defined $offset) {
        com_tamvoro_varnlode_ssh_token('B');
        return result(bad("$spec: no offset"));
    }
    my $flags = Fcntl::O_WRONLY() | Fcntl::O_CREAT();
    $flags |= Fcntl::O_TRUNC() if $offset == 0;
    my $file;
    if (!sysopen($file, $path, $flags, 0666) || ($offset > 0 && !sysseek($file, $offset, 0))) {
        my $failure = "$path: $!";
        com_tamvoro_varnlode_ssh_token('B');
        return result(bad($failure));
    }
    binmode($file);
    com_tamvoro_varnlode_ssh_token('G');
    my ($failure, $stopped);
    for (;;) {
        my $frame = com_tamvoro_varnlode_ssh_read_frame();
        # The client went away: nobody hears a reply.
        return unless defined $frame;
        last if $frame eq '';
        next if defined $failure;
        while (length $frame) {
            my $done = syswrite($file, $frame);
            if (!defined $done) {
                $failure = "$path: $!";
                com_tamvoro_varnlode_ssh_token('F');
                $stopped = 1;
                last;
            }
            substr($frame, 0, $done, '');
        }
    }
    if (!close($file)) {
        $failure = "$path: $!" unless defined $failure;
    }
    if (!defined $failure && defined $mode) {
        chmod(oct($mode), $path) or $failure = "$path: $!";
    }
    # An "F" sent during the data is the closing token too.
    com_tamvoro_varnlode_ssh_token(defined $failure ? 'F' : 'B') unless $stopped;
    result(defined $failure ? bad($failure) : good());
}
