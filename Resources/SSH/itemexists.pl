# The item itself: a link to a folder is no folder to descend into.
sub com_tamvoro_varnlode_ssh_itemexists {
    my ($path) = @_;
    return result(bad("$path: $!")) unless lstat($path);
    result(good(-d _ ? 'D' : 'F'));
}
