# An existing target is never replaced.
sub com_tamvoro_varnlode_ssh_rename {
    my ($from, $to) = @_;
    return result(bad("$to: exists")) if lstat($to);
    rename($from, $to) or return result(bad("$from: $!"));
    result(good());
}
