# A plug-in command: the call text the client composed runs here; what it
# returns is the stream. A first reply says whether it ran, then the stream
# comes in either case, then a final reply.
sub com_tamvoro_varnlode_ssh_performcommand {
    my ($call) = @_;
    my $output = eval "package main; no strict; no warnings;\n$call\n";
    my $failure = $@;
    result($failure ? bad($failure) : good());
    my $deflate = com_tamvoro_varnlode_ssh_stream_begin();
    com_tamvoro_varnlode_ssh_stream_data($deflate, defined $output ? "$output" : '') unless $failure;
    com_tamvoro_varnlode_ssh_stream_end($deflate, 1);
    result($failure ? bad($failure) : good());
}
