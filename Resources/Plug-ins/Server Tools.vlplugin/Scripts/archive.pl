# A gzip-compressed tar archive of the selected items, made in the folder of
# the first one under the name asked for (the first argument). tar runs
# without a shell, so no name is read as a command.
sub com_tamvoro_varnlode_tools_archive {
    my ($name, @paths) = @_;
    return "No items were selected.\n" unless @paths;
    return "The archive's name may not hold a \"/\".\n" if $name eq '' || $name =~ m{/} || $name =~ /^\.\.?$/;
    my ($folder) = $paths[0] =~ m{^(.*)/[^/]*$};
    $folder = '.' unless defined $folder && length $folder;
    my @names;
    for my $path (@paths) {
        my ($base) = $path =~ m{([^/]+)/?$};
        push @names, $base if defined $base;
    }
    my $archive = "$folder/$name";
    return "$archive exists already.\n" if -e $archive;
    my $status = system('tar', '-C', $folder, '-czf', $archive, '--', @names);
    return $status == 0 ? "Made $archive.\n" : "tar failed with status " . ($status >> 8) . ".\n";
}
