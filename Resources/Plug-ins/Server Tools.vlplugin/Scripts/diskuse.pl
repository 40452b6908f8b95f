# The bytes each selected item takes, folders with everything inside them
# (links counted as links, never followed), and their sum.
sub com_tamvoro_varnlode_tools_diskuse {
    my @paths = @_;
    my ($total, $out) = (0, '');
    my $walk;
    $walk = sub {
        my ($path) = @_;
        my @info = lstat($path);
        return 0 unless @info;
        my $size = $info[7];
        if (-d _ && opendir(my $d, $path)) {
            for my $name (readdir($d)) {
                next if $name eq '.' || $name eq '..';
                $size += $walk->("$path/$name");
            }
            closedir($d);
        }
        return $size;
    };
    for my $path (@paths) {
        my $size = $walk->($path);
        $total += $size;
        $out .= sprintf("%15d  %s\n", $size, $path);
    }
    $out .= sprintf("%15d  total\n", $total);
    return $out;
}
