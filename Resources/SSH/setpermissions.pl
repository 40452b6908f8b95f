sub com_tamvoro_varnlode_ssh_setpermissions {
    my ($mode, $path) = @_;
    return result(bad("$mode: no octal mode")) unless $mode =~ /\A[0-7]{1,4}\z/;
    chmod(oct($mode), $path) or return result(bad("$path: $!"));
    result(good());
}
