# The folder's entries as lines of "ls -l" with the exact attributes after
# them (" [SFTP[size,uid,gid,mode,mtime]]"), each ended by a CR; with the
# recursive argument every folder below follows under a header ("./path:").
# Names are percent-encoded, so no name can forge a line, a link or the
# attributes; names with CR or LF are left out. Links are not followed;
# months are English whatever the locale.
sub com_tamvoro_varnlode_ssh_list {
    my ($path, $recursive) = @_;
    my $deflate = com_tamvoro_varnlode_ssh_stream_begin();
    my @months = qw(Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec);
    my $now = time;
    my (%users, %groups);
    my $encode = sub {
        my ($text) = @_;
        $text =~ s/([^A-Za-z0-9._~!\$&'()*+,;=:\@-])/sprintf('%%%02X', ord $1)/ge;
        return $text;
    };
    my $mode_text = sub {
        my ($mode) = @_;
        my $type = ($mode & 0170000) == 0040000 ? 'd'
                 : ($mode & 0170000) == 0120000 ? 'l'
                 : ($mode & 0170000) == 0020000 ? 'c'
                 : ($mode & 0170000) == 0060000 ? 'b'
                 : ($mode & 0170000) == 0010000 ? 'p'
                 : ($mode & 0170000) == 0140000 ? 's' : '-';
        my $text = $type;
        for my $shift (6, 3, 0) {
            my $bits = ($mode >> $shift) & 7;
            $text .= ($bits & 4 ? 'r' : '-') . ($bits & 2 ? 'w' : '-');
            my $special = $shift == 6 ? $mode & 04000 : $shift == 3 ? $mode & 02000 : $mode & 01000;
            my $letter = $shift == 0 ? 't' : 's';
            $text .= $special ? ($bits & 1 ? $letter : uc $letter) : ($bits & 1 ? 'x' : '-');
        }
        return $text;
    };
    my $date = sub {
        my ($time) = @_;
        my @t = localtime($time);
        my $day = sprintf('%s %2d', $months[$t[4]], $t[3]);
        return abs($now - $time) < 182 * 86400 ? sprintf('%s %02d:%02d', $day, $t[2], $t[1])
                                               : sprintf('%s  %d', $day, $t[5] + 1900);
    };
    my $failure;
    my @folders = ('');
    while (@folders) {
        my $relative = shift @folders;
        my $folder = $relative eq '' ? $path : "$path/$relative";
        my $dir;
        if (!opendir($dir, $folder)) {
            $failure = "$folder: $!" if $relative eq '';
            next;
        }
        my @names = sort grep { $_ ne '.' && $_ ne '..' && !/[\r\n]/ } readdir($dir);
        closedir($dir);
        my $text = '';
        if ($recursive) {
            $text .= $relative eq '' ? "\r.:\r" : "\r./" . join('/', map { $encode->($_) } split m{/}, $relative) . ":\r";
        }
        for my $name (@names) {
            my @info = lstat("$folder/$name");
            next unless @info;
            my ($mode, $links, $uid, $gid, $size, $mtime) = @info[2, 3, 4, 5, 7, 9];
            $users{$uid} = $encode->(scalar(getpwuid($uid)) // $uid) unless exists $users{$uid};
            $groups{$gid} = $encode->(scalar(getgrgid($gid)) // $gid) unless exists $groups{$gid};
            my $line = sprintf('%s %4d %-8s %-8s %8d %s %s', $mode_text->($mode), $links, $users{$uid},
                               $groups{$gid}, $size, $date->($mtime), $encode->($name));
            if (($mode & 0170000) == 0120000) {
                my $target = readlink("$folder/$name");
                $line .= ' -> ' . $encode->($target) if defined $target && $target !~ /[\r\n]/;
            }
            $text .= "$line [SFTP[$size,$uid,$gid,$mode,$mtime]]\r";
            push @folders, ($relative eq '' ? $name : "$relative/$name")
                if $recursive && ($mode & 0170000) == 0040000;
        }
        com_tamvoro_varnlode_ssh_stream_data($deflate, $text);
    }
    com_tamvoro_varnlode_ssh_stream_end($deflate, 1);
    result(defined $failure ? bad($failure) : good());
}
