sub com_tamvoro_varnlode_ssh_newfolder {
    my ($path) = @_;
    mkdir($path, 0777) or return result(bad("$path: $!"));
    result(good());
}
