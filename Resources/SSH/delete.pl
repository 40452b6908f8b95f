# A link goes, not what it points to; a folder must be empty.
sub com_tamvoro_varnlode_ssh_delete {
    my ($path) = @_;
    if (!-l $path && -d _) {
        rmdir($path) or return result(bad("$path: $!"));
    } else {
        unlink($path) or return result(bad("$path: $!"));
    }
    result(good());
}
