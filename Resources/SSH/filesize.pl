sub com_tamvoro_varnlode_ssh_filesize {
    my ($path) = @_;
    my @info = stat($path);
    return result(bad("$path: $!")) unless @info;
    return result(bad("$path: not a file")) unless -f _;
    result(good($info[7]));
}
