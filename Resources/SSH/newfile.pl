# An existing item is never emptied.
sub com_tamvoro_varnlode_ssh_newfile {
    my ($path) = @_;
    require Fcntl;
    sysopen(my $file, $path, Fcntl::O_WRONLY() | Fcntl::O_CREAT() | Fcntl::O_EXCL(), 0666)
        or return result(bad("$path: $!"));
    close($file) or return result(bad("$path: $!"));
    result(good());
}
