# bash completion for zelk: commands, each command's options, the values
# of the options that take a fixed set, and file names elsewhere.
_zelk() {
  local cur prev words cword
  _init_completion 2>/dev/null || {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }
  local commands="encode decode info watermark help"
  if ((cword == 1)); then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  local command=${words[1]} options=""
  case $command in
    encode)
      options="-o --output -k --kind -q --scale -b --bitrate -i --intra-period --fixed-period
               -l --layout -d --deblock --preset -n --frames -Q --quiet --no-sidecar --timestamps -h --help --version"
      case $prev in
        -k|--kind) COMPREPLY=($(compgen -W "a1 a3 a0" -- "$cur")); return ;;
        --preset) COMPREPLY=($(compgen -W "fast default slow" -- "$cur")); return ;;
        -l|--layout) COMPREPLY=($(compgen -W "0 1" -- "$cur")); return ;;
        -q|--scale|-b|--bitrate|-i|--intra-period|-n|--frames) return ;;
      esac ;;
    decode)
      options="-o --output -O --output-dir -f --format --deblock --watermark --start --start-time
               --frames --duration --rate --timestamps --threads --memory-budget --report -v --verbose -h --help --version"
      case $prev in
        -f|--format) COMPREPLY=($(compgen -W "y4m png packed yuy2 uyvy bgr24" -- "$cur")); return ;;
        --rate) COMPREPLY=($(compgen -W "ntsc pal film ntsc-film 25 30000/1001" -- "$cur")); return ;;
        -O|--output-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --start|--start-time|--frames|--duration|--threads|--memory-budget) return ;;
      esac ;;
    info)
      options="--json --rate --report -h --help --version" ;;
    watermark)
      options="--size -h --help --version"
      [[ $prev == --size ]] && return ;;
    help)
      ((cword == 2)) && COMPREPLY=($(compgen -W "encode decode info watermark" -- "$cur"))
      return ;;
    *) return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -F _zelk zelk
