sub com_tamvoro_varnlode_ssh_pwd {
    my $home = eval { require Cwd; Cwd::getcwd() };
    $home = $ENV{HOME} unless defined $home && length $home;
    return result(bad("no current folder")) unless defined $home && length $home;
    result(good(com_tamvoro_varnlode_ssh_escape($home)));
}
